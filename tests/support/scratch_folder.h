// A test's own folder in the temporary folder: made empty in SetUp, removed in TearDown.
// The name holds the suite, the test and the process id, every character a file name must
// not hold ('/' of a parameterised test's name) turned into '_', so the folder is one level
// deep and removing it removes all the test made. A failed test keeps its folder to be
// looked at, and says where it is.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

inline std::filesystem::path make_scratch_folder(const std::string& prefix) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = prefix + "_" + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(::getpid());
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

inline void remove_scratch_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  if (::testing::Test::HasFailure()) {
    ADD_FAILURE() << "the test's files are kept in " << folder.string();
    return;
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) ADD_FAILURE() << "cannot remove " << folder.string() << ": " << error.message();
}
