// Which backend the layer runs on. Chosen by the caller before the first window exists and
// never guessed: a program that wants a real window must fail without a display rather
// than run invisibly.
#include "platform/window/layer.h"

namespace window {
namespace {
Backend chosen = Backend::kSdl;
}  // namespace

bool select_backend(Backend backend) {
  if (!live_windows().empty()) return set_error("the backend cannot change while a window exists");
  chosen = backend;
  return true;
}

Backend current_backend() { return chosen; }

const BackendOps& active_backend() {
  return chosen == Backend::kOffscreen ? kOffscreenBackend : kSdlBackend;
}

}  // namespace window
