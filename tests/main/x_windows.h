// Looking at a private X server's windows with the X tools: the program's window by its
// title, any window in the tree by name, and a window's picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

constexpr const char* kTitle = "Glimmerbox CG Demo....";

struct WindowInfo {
  std::string id;
  int width = 0;
  int height = 0;
};

// xwininfo's report on the window with the program's title; empty id while there is none.
WindowInfo find_program_window(const PrivateXServer& server);

// The id of a window named `name` anywhere in the tree (message boxes are not found by
// name search, but are in the tree); empty when there is none.
std::string find_window_in_tree(const PrivateXServer& server, const std::string& name);

// The window's picture as 0x00RRGGBB pixels, rows top first; empty when it cannot be read.
struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};
WindowPicture capture_window(const PrivateXServer& server, const std::string& id);
// A binary PPM's picture; empty when the text is not one.
WindowPicture picture_from_ppm(const std::string& ppm);
