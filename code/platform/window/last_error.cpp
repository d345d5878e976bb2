// The reason behind the layer's last failure, kept until the next one.
#include <string>
#include <utility>

#include "platform/window/layer.h"

namespace window {
namespace {
std::string& reason_text() {
  static std::string text;
  return text;
}
}  // namespace

bool set_error(std::string reason) {
  reason_text() = std::move(reason);
  return false;
}

const char* last_error() { return reason_text().c_str(); }

}  // namespace window
