// How every command words the mistakes of its command line, so the same slip reads the
// same in each: "--out needs a file name", "unknown option '--x'".
#pragma once

#include <string>

namespace tool {

// The value after argv[*i] into *value, *i moved onto it; false, with "OPTION needs WHAT"
// in *error, when the command line ends first.
bool take_value(int argc, char** argv, int* i, const char* what, std::string* value, std::string* error);

// "unknown option '--x'", or "unexpected argument 'x'" for a word that is not an option.
std::string unknown_option(const std::string& argument);

// The tool writes pictures as PNG only, so a name that promises another format is refused
// rather than filled with PNG bytes; false with the reason.
bool png_file_name(const char* option, const std::string& path, std::string* error);

}  // namespace tool
