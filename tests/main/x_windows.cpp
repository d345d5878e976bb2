/*
 * Runs the X command line tools as child processes in a private server's client environment and
 * turns what they print into plain values. The two finders scan a text report line by line for a
 * window; the id string they give is what capture_window hands to the image tool, whose output
 * picture_from_ppm decodes. Decoding takes only a string, so it can be used without a server. A
 * window that is not found, or a picture that is refused, comes back as an empty value rather than
 * as an error.
 */
#include "x_windows.h"

#include <sstream>

WindowInfo find_program_window(const PrivateXServer& server) {
  int status = 0;
  const std::string report = command_output({"xwininfo", "-name", kTitle}, server.client_environment(), &status);
  WindowInfo info;
  if (status != 0) return info;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t id_at = line.find("Window id: ");
    if (id_at != std::string::npos) {
      // The label is 11 characters long, so reading starts at the id and stops at the blank after
      // it.
      std::istringstream(line.substr(id_at + 11)) >> info.id;
    } else if (line.find("Width:") != std::string::npos) {
      info.width = std::stoi(line.substr(line.find(':') + 1));
    } else if (line.find("Height:") != std::string::npos) {
      info.height = std::stoi(line.substr(line.find(':') + 1));
    }
  }
  return info;
}

std::string find_window_in_tree(const PrivateXServer& server, const std::string& name) {
  int status = 0;
  // A box may carry only a UTF-8 name; outside a UTF-8 locale xwininfo will not print it.
  std::vector<std::string> environment = server.client_environment();
  // Any earlier LC_ALL goes first, so that the one added below is the only one in the environment.
  std::erase_if(environment, [](const std::string& v) { return v.rfind("LC_ALL=", 0) == 0; });
  environment.push_back("LC_ALL=C.UTF-8");
  const std::string tree = command_output({"xwininfo", "-root", "-tree"}, environment, &status);
  std::istringstream lines(tree);
  std::string line;
  while (std::getline(lines, line)) {
    // The quotes are part of the search, so a longer title that merely contains the name does not
    // match.
    if (line.find("\"" + name + "\"") == std::string::npos) continue;
    std::istringstream words(line);
    std::string id;
    words >> id;
    if (id.rfind("0x", 0) == 0) return id;
  }
  return "";
}

WindowPicture picture_from_ppm(const std::string& ppm) {
  // "P6\n<w> <h>\n255\n" then RGB bytes.
  std::istringstream header(ppm);
  std::string magic;
  int width = 0, height = 0, max = 0;
  header >> magic >> width >> height >> max;
  WindowPicture picture;
  if (!header || magic != "P6" || width <= 0 || height <= 0 || max != 255) return picture;
  // Exactly one whitespace byte follows the maximum, and a pixel byte may itself look like
  // whitespace, so one is skipped by count. For "P6\n2 1\n255\n" the stream stands at 10 and the
  // pixels start at 11.
  const std::size_t data = std::size_t(header.tellg()) + 1;
  if (ppm.size() < data + std::size_t(width) * height * 3) return picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(std::size_t(width) * height);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    // The cast through an unsigned byte keeps values of 0x80 and above from sign-extending into
    // the higher channels.
    const auto byte = [&](std::size_t k) { return std::uint32_t(std::uint8_t(ppm[data + i * 3 + k])); };
    picture.pixels[i] = byte(0) << 16 | byte(1) << 8 | byte(2);
  }
  return picture;
}

WindowPicture capture_window(const PrivateXServer& server, const std::string& id) {
  int status = 0;
  const std::string ppm = command_output({"import", "-window", id, "-depth", "8", "ppm:-"},
                                         server.client_environment(), &status);
  return status == 0 ? picture_from_ppm(ppm) : WindowPicture{};
}
