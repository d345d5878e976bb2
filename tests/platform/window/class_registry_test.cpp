// Registering and unregistering classes, and creating windows of them.
#include <string>

#include "offscreen_window.h"

namespace {

using ClassRegistryTest = OffscreenWindowTest;

// Value-initialising leaves style, icon, cursor and brush zero, so a test sets only what it is
// about. The name pointer goes in as given, so the string must last until the record has been
// used.
WNDCLASSEXA class_record(const char* name, HINSTANCE instance) {
  WNDCLASSEXA record{};
  record.cbSize = sizeof(record);
  record.lpfnWndProc = DefWindowProcA;
  record.hInstance = instance;
  record.lpszClassName = name;
  return record;
}

// SetUp has already registered "test_clss" for instance_, so "TEST_CLSS" collides with it without
// a first registration here.
TEST_F(ClassRegistryTest, ANameIsRegisteredOncePerInstanceWhateverItsCase) {
  WNDCLASSEXA again = class_record("TEST_CLSS", instance_);
  EXPECT_EQ(RegisterClassExA(&again), 0) << "same name, other case, same instance";

  // The value is made up; the test needs it only to differ from instance_.
  HINSTANCE other = reinterpret_cast<HINSTANCE>(0x1234);
  WNDCLASSEXA elsewhere = class_record(kClassName, other);
  ASSERT_NE(RegisterClassExA(&elsewhere), 0) << "another instance has its own names";
  // This must remove the other instance's entry alone, because TearDown still expects to
  // unregister the same name for instance_.
  EXPECT_TRUE(UnregisterClassA(kClassName, other));
  EXPECT_FALSE(UnregisterClassA(kClassName, other)) << "already gone";
}

TEST_F(ClassRegistryTest, MalformedRecordsAreRefused) {
  struct Case {
    const char* name;
    void (*spoil)(WNDCLASSEXA*);
  };
  const Case cases[] = {
      {"wrong cbSize", [](WNDCLASSEXA* r) { r->cbSize = 48; }},
      {"no procedure", [](WNDCLASSEXA* r) { r->lpfnWndProc = nullptr; }},
      {"no name", [](WNDCLASSEXA* r) { r->lpszClassName = nullptr; }},
      {"empty name", [](WNDCLASSEXA* r) { r->lpszClassName = ""; }},
  };
  for (const Case& c : cases) {
    // Each row spoils a new record, so one row's damage cannot cause the next row's refusal.
    WNDCLASSEXA record = class_record("fresh_clss", instance_);
    c.spoil(&record);
    EXPECT_EQ(RegisterClassExA(&record), 0) << c.name;
    EXPECT_NE(std::string(window::last_error()), "") << c.name;
  }
  EXPECT_EQ(RegisterClassExA(nullptr), 0);
  // The first two rows keep the name "fresh_clss", so registering either by mistake would make
  // this call succeed.
  EXPECT_FALSE(UnregisterClassA("fresh_clss", instance_)) << "none of them was registered";
}

TEST_F(ClassRegistryTest, WindowsNeedARegisteredClassOfTheirInstance) {
  EXPECT_EQ(CreateWindowExA(0, "no_such_clss", "t", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, instance_,
                            nullptr),
            nullptr);
  // The name is registered here, but for instance_. A lookup by name alone would create the
  // window.
  EXPECT_EQ(CreateWindowExA(0, kClassName, "t", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                            reinterpret_cast<HINSTANCE>(0x1234), nullptr),
            nullptr);
  EXPECT_NE(std::string(window::last_error()).find("not registered"), std::string::npos) << window::last_error();
}

TEST_F(ClassRegistryTest, AClassCannotGoWhileAWindowOfItExists) {
  HWND handle = make_window();
  ASSERT_NE(handle, nullptr);
  // The refusal must also leave the class registered, or the unregistration in TearDown would
  // fail.
  EXPECT_FALSE(UnregisterClassA(kClassName, instance_));
  ASSERT_TRUE(DestroyWindow(handle));
  // TearDown unregisters it now that the window is gone.
}

TEST_F(ClassRegistryTest, TheRegisteredAtomNamesTheClassToo) {
  WNDCLASSEXA record = class_record("atom_clss", instance_);
  const ATOM atom = RegisterClassExA(&record);
  ASSERT_NE(atom, 0);
  // MAKEINTRESOURCEA carries the atom in the low word of the name pointer, with the rest zero,
  // which tells an atom from a string's address.
  HWND handle = CreateWindowExA(0, MAKEINTRESOURCEA(atom), "t", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                instance_, nullptr);
  ASSERT_NE(handle, nullptr) << window::last_error();
  // This window did not come from make_window, so TearDown does not know it. It has to go before
  // the class, whose removal is refused while a window of it exists.
  DestroyWindow(handle);
  EXPECT_TRUE(UnregisterClassA(MAKEINTRESOURCEA(atom), instance_));
}

TEST(StockObjects, TheSystemIconCursorAndBrushesExistAndOthersDoNot) {
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
  EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr);
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(1)), nullptr) << "no such system icon";
  EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), IDI_APPLICATION), nullptr) << "the program has no icon resources";
  EXPECT_EQ(GetStockObject(99), nullptr);
}

// The frame takes 16 pixels of width and 39 of height: 624 + 16 = 640 and 441 + 39 = 480. The
// present tests size their windows with the same two sums.
TEST(WindowFrame, TheStandardOverlappedFrameLeaves624By441Of640By480) {
  RECT rect{0, 0, 624, 441};
  ASSERT_TRUE(AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE));
  EXPECT_EQ(rect.right - rect.left, 640);
  EXPECT_EQ(rect.bottom - rect.top, 480);
  RECT popup{0, 0, 100, 50};
  ASSERT_TRUE(AdjustWindowRect(&popup, WS_POPUP, FALSE));
  EXPECT_EQ(popup.right - popup.left, 100) << "a popup has no frame";
}

}  // namespace
