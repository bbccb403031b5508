/*
 * Exercises the emulated windows: each test builds a small tree with VelmoranCreateWindow, queries
 * it through GetAncestor, GetClientRect and IsWindow, and destroys the windows it made. The tests
 * cover the ancestor flags, client sizes including negative ones, destroying a window with
 * descendants and using stale handles, and several threads creating and querying windows at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "winuser/winuser.h"
#include "winuser/winuser_emulation.h"

namespace {

// Compares all four edges, so a whole rectangle can be checked in one EXPECT_TRUE.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WinuserTest, AncestorsFollowTheTreeOfWindows) {
  HWND top = VelmoranCreateWindow(nullptr, 800, 600);
  HWND view = VelmoranCreateWindow(top, 640, 480);
  HWND inner = VelmoranCreateWindow(view, 10, 10);
  ASSERT_NE(top, nullptr);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(top, view);
  EXPECT_NE(view, inner);

  struct Case {
    const char* what;
    HWND window;
    UINT flag;
    HWND expected;
  };
  // Each row gives a window, a GA_ flag and the expected ancestor. Flag 7 and a null window are
  // both expected to give null.
  const Case cases[] = {
      {"the root of a grandchild", inner, GA_ROOT, top},
      {"the root of a child", view, GA_ROOT, top},
      {"the root of a top-level window is itself", top, GA_ROOT, top},
      {"the root owner, without owners the root", inner, GA_ROOTOWNER, top},
      {"the parent of a grandchild", inner, GA_PARENT, view},
      {"a top-level window has no parent", top, GA_PARENT, nullptr},
      {"an unknown flag", view, 7, nullptr},
      {"a null window", nullptr, GA_ROOT, nullptr},
  };
  for (const Case& c : cases) {
    // Puts the row's description on any failure inside the loop.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GetAncestor(c.window, c.flag), c.expected);
  }
  EXPECT_TRUE(VelmoranDestroyWindow(top));
}

TEST(WinuserTest, ClientRectsAreTheSizesSet) {
  HWND top = VelmoranCreateWindow(nullptr, 800, 600);
  HWND view = VelmoranCreateWindow(top, -5, 480);
  // Filled with 7s so that a call that wrote nothing fails the comparison.
  RECT rect{7, 7, 7, 7};
  ASSERT_TRUE(GetClientRect(top, &rect));
  EXPECT_TRUE(SameRect(rect, RECT{0, 0, 800, 600}));
  ASSERT_TRUE(GetClientRect(view, &rect));
  // A width of -5 reads back as 0.
  EXPECT_TRUE(SameRect(rect, RECT{0, 0, 0, 480})) << "a negative size counts as 0";

  EXPECT_TRUE(VelmoranSetClientSize(view, 1024, 768));
  ASSERT_TRUE(GetClientRect(view, &rect));
  EXPECT_TRUE(SameRect(rect, RECT{0, 0, 1024, 768}));
  // With a null output pointer the call returns false.
  EXPECT_FALSE(GetClientRect(view, nullptr));
  EXPECT_TRUE(VelmoranDestroyWindow(top));
}

TEST(WinuserTest, DestroyingAWindowDestroysItsChildrenAndItsHandleStaysUnknown) {
  HWND top = VelmoranCreateWindow(nullptr, 1, 1);
  HWND view = VelmoranCreateWindow(top, 1, 1);
  HWND inner = VelmoranCreateWindow(view, 1, 1);
  HWND other = VelmoranCreateWindow(nullptr, 1, 1);
  // Destroying the middle window takes inner with it, but leaves top and the unrelated other
  // window alive.
  ASSERT_TRUE(VelmoranDestroyWindow(view));
  for (HWND gone : {view, inner}) {
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(GetAncestor(gone, GA_ROOT), nullptr);
    RECT rect{3, 3, 3, 3};
    EXPECT_FALSE(GetClientRect(gone, &rect));
    // A failed GetClientRect leaves the caller's rectangle unchanged.
    EXPECT_TRUE(SameRect(rect, RECT{3, 3, 3, 3})) << "untouched";
    EXPECT_FALSE(VelmoranSetClientSize(gone, 2, 2));
    EXPECT_FALSE(VelmoranDestroyWindow(gone));
  }
  EXPECT_TRUE(IsWindow(top));
  EXPECT_TRUE(IsWindow(other));
  EXPECT_EQ(VelmoranCreateWindow(view, 1, 1), nullptr) << "no child of a destroyed window";
  // A fresh window never gets a destroyed one's handle.
  HWND fresh = VelmoranCreateWindow(nullptr, 1, 1);
  EXPECT_NE(fresh, view);
  EXPECT_NE(fresh, inner);
  EXPECT_TRUE(VelmoranDestroyWindow(top));
  EXPECT_TRUE(VelmoranDestroyWindow(other));
  EXPECT_TRUE(VelmoranDestroyWindow(fresh));
}

TEST(WinuserTest, ThreadsMakeAndAskAboutWindowsAtOnce) {
  HWND top = VelmoranCreateWindow(nullptr, 100, 100);
  constexpr int kThreads = 4;
  constexpr int kWindowsEach = 200;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWindowsEach; ++i) {
        // Each child is i x t, and each thread destroys its child before making the next. A child
        // that read back another thread's size would therefore fail the check.
        HWND child = VelmoranCreateWindow(top, i, t);
        RECT rect{};
        if (GetAncestor(child, GA_ROOT) != top || !GetClientRect(child, &rect) || rect.right != i ||
            rect.bottom != t || !VelmoranDestroyWindow(child)) {
          // Each thread counts failures only in its own slot, so no lock is needed. The counts are
          // read after every join.
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_TRUE(VelmoranDestroyWindow(top));
}

}  // namespace
