/*
 * Argument checks and message wording for the commands' parsing loops; nothing here prints, so the
 * caller passes the text on, as check_command does to usage_error.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>

namespace tool {

bool take_value(int argc, char** argv, int* i, const char* what, std::string* value, std::string* error) {
  // With argc 3 and *i at 2 no word is left, so *i and *value stay untouched.
  if (*i + 1 >= argc) {
    *error = std::string(argv[*i]) + " needs " + what;
    return false;
  }
  *value = argv[++*i];
  return true;
}

std::string unknown_option(const std::string& argument) {
  // A lone "-" has size 1 and counts as an argument.
  const bool looks_like_option = argument.size() > 1 && argument[0] == '-';
  return (looks_like_option ? "unknown option '" : "unexpected argument '") + argument + "'";
}

bool png_file_name(const char* option, const std::string& path, std::string* error) {
  // Under four characters, size() - 4 would wrap round and substr would throw.
  std::string ending = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (ending == ".png") return true;
  *error = std::string(option) + " takes a .png name (pictures are written as PNG only), not '" + path + "'";
  return false;
}

}  // namespace tool
