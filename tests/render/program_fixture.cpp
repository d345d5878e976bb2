/*
 * Gives each test a scratch folder of copied data files and runs the program on it. SetUp also
 * notes how many message boxes and check reports exist already, so that boxes_since and
 * reports_since can skip those of earlier tests. A test may change files before start or between
 * frames; TearDown then stops the program, clears the global handles and removes the folder.
 * run_tool instead runs the separate command-line tool as a child process.
 */
#include "program_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "main/graphics.h"
#include "render/check_report.h"
#include "platform/window/window_backend.h"
#include "scene/animation.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

void ProgramTest::SetUp() {
  previous_dir_ = fs::current_path();
  dir_ = make_scratch_folder("glimmerbox");
  for (const char* name : {"image.bmp", "background.jpg", "INCloudsCubemap.dds", "vertex_shader.cg",
                           "pixel_shader.cg"})
    copy_shipped(name, name);
  boxes_before_ = window::shown_message_boxes().size();
  reports_before_ = render::check_reports().size();
  // Frames advance this global, so an earlier test's spin would otherwise carry over and change
  // the pictures.
  my_angle = 0.0f;
}

void ProgramTest::TearDown() {
  if (started_) tool::stop_offscreen_program();
  // Shutdown leaves the handles as they were; a later start in this process must not see
  // the released objects through them.
  my_D3D = nullptr;
  my_device = nullptr;
  my_texture = nullptr;
  my_background = nullptr;
  my_cubeTexture = nullptr;
  // Comes before the removal, so the process is not left standing in a deleted folder.
  fs::current_path(previous_dir_);
  remove_scratch_folder(dir_);
}

void ProgramTest::write_file(const std::string& name, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the next frame reads it.
  std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
}

void ProgramTest::copy_shipped(const std::string& from, const std::string& to) {
  fs::copy_file(fs::path(GLIMMER_SOURCE_DIR) / "data" / from, dir_ / to, fs::copy_options::overwrite_existing);
}

void ProgramTest::remove_file(const std::string& name) { fs::remove(dir_ / name); }

bool ProgramTest::start() {
  std::string error;
  started_ = tool::start_offscreen_program(dir_.string(), &error);
  EXPECT_TRUE(started_) << error;
  return started_;
}

tool::Screenshot ProgramTest::frame() {
  tool::run_frame();
  return tool::presented_frame();
}

std::vector<std::string> boxes_since(std::size_t first) {
  std::vector<std::string> lines;
  const auto& all = window::shown_message_boxes();
  for (std::size_t i = first; i < all.size(); ++i) lines.push_back(all[i].caption + ": " + all[i].text);
  return lines;
}

std::vector<std::string> reports_since(std::size_t first) {
  std::vector<std::string> lines;
  const auto& all = render::check_reports();
  for (std::size_t i = first; i < all.size(); ++i) lines.push_back(all[i].text);
  return lines;
}

std::string run_tool(const std::vector<std::string>& arguments, int* status) {
  std::string command = GLIMMERBOX_TOOL_PATH;
  for (const std::string& a : arguments) command += " '" + a + "'";
  command += " 2>/dev/null";
  *status = -1;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  const int wait_status = pclose(pipe);
  // A child killed by a signal has no exit code, and *status then keeps the -1 set above.
  if (WIFEXITED(wait_status)) *status = WEXITSTATUS(wait_status);
  return out;
}
