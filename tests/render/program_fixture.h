// Runs the program's own start-up, frames and shutdown offscreen in a scratch copy of the
// shipped data, so each test can remove, replace or break the files it is about.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "offscreen_program.h"

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `text` over the scratch directory's file `name`.
  void write_file(const std::string& name, const std::string& text);
  void copy_shipped(const std::string& from, const std::string& to);
  void remove_file(const std::string& name);

  // Starts the program; returns false (and fails the test) when it cannot.
  bool start();
  tool::Screenshot frame();

  std::size_t boxes_before_ = 0;
  std::size_t reports_before_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path previous_dir_;
  bool started_ = false;
};

// The message boxes and check reports since the test began, as "caption: text" lines.
std::vector<std::string> boxes_since(std::size_t first);
std::vector<std::string> reports_since(std::size_t first);

// Runs glimmerbox-tool with `arguments` (each quoted for the shell) and returns its
// standard output; *status is its exit status, -1 when it did not exit.
std::string run_tool(const std::vector<std::string>& arguments, int* status);
