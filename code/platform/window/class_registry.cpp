// Window classes, keyed by name and instance as the platform keys them: names compare
// without regard to ASCII case, and one instance cannot register a name twice.
#include <cstring>
#include <list>
#include <string>

#include "platform/window/layer.h"

namespace window {
namespace {

// Class atoms come from the range the platform reserves for registered strings.
constexpr ATOM kFirstAtom = 0xC000;

// A list, so a record's address stays valid while windows point at it.
std::list<WindowClass>& registry() {
  static std::list<WindowClass> classes;
  return classes;
}
ATOM next_atom = kFirstAtom;

bool same_name(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool matches(const WindowClass& window_class, LPCSTR name, HINSTANCE instance) {
  if (window_class.instance != instance) return false;
  if (IS_INTRESOURCE(name)) return window_class.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
  return same_name(window_class.name, name);
}

}  // namespace

const WindowClass* find_class(LPCSTR name, HINSTANCE instance) {
  if (name == nullptr) return nullptr;
  for (const WindowClass& window_class : registry()) {
    if (matches(window_class, name, instance)) return &window_class;
  }
  return nullptr;
}

}  // namespace window

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* lpwcx) {
  using window::set_error;
  if (lpwcx == nullptr) return set_error("RegisterClassExA: no class record"), 0;
  if (lpwcx->cbSize != sizeof(WNDCLASSEXA)) return set_error("RegisterClassExA: cbSize is not the record's size"), 0;
  if (lpwcx->lpfnWndProc == nullptr) return set_error("RegisterClassExA: no window procedure"), 0;
  if (lpwcx->lpszClassName == nullptr || IS_INTRESOURCE(lpwcx->lpszClassName) || lpwcx->lpszClassName[0] == '\0') {
    return set_error("RegisterClassExA: no class name"), 0;
  }
  if (window::find_class(lpwcx->lpszClassName, lpwcx->hInstance) != nullptr) {
    return set_error(std::string("RegisterClassExA: class \"") + lpwcx->lpszClassName + "\" already exists"), 0;
  }
  if (window::next_atom == 0) return set_error("RegisterClassExA: out of class atoms"), 0;
  const ATOM atom = window::next_atom++;
  window::registry().push_back(window::WindowClass{lpwcx->lpszClassName, lpwcx->hInstance, atom, lpwcx->style,
                                                   lpwcx->lpfnWndProc, lpwcx->hbrBackground});
  return atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
  auto& classes = window::registry();
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    if (!window::matches(*it, lpClassName, hInstance)) continue;
    // The platform refuses while windows of the class exist; they still point at it.
    if (window::class_in_use(*it)) {
      return window::set_error("UnregisterClassA: a window of the class still exists"), FALSE;
    }
    classes.erase(it);
    return TRUE;
  }
  return window::set_error("UnregisterClassA: no such class"), FALSE;
}
