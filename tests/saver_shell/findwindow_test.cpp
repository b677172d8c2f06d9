// Finding a window by class and title, as a second saver looks for the first.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include "platform/x11/window.h"

namespace {

constexpr const char* kClass = "FindWindowTestClass";
constexpr const char* kTitle = "find me";

pf::WindowHandle g_foundWhileDestroyed = 1;

pf::LResult proc(pf::WindowHandle w, unsigned m, pf::WParam wp, pf::LParam lp) {
  if (m == pf::msg::Destroy) g_foundWhileDestroyed = pf::findWindow(kClass, kTitle);
  return pf::defaultWindowProc(w, m, wp, lp);
}

// Only a window that stays counts: not one that is hidden, nor one that is
// being destroyed (whose procedure may take seconds over it).
TEST(FindWindow, CountsOnlyAWindowThatStays) {
  if (!pf::openDisplay()) GTEST_SKIP() << "no X display";
  pf::WindowClass cls;
  cls.name = kClass;
  cls.proc = proc;
  ASSERT_TRUE(pf::registerWindowClass(cls));
  pf::WindowHandle w = pf::createWindow(kClass, kTitle, pf::kStyleVisible, 0, 0, 0, 40, 30, 0);
  ASSERT_TRUE(w);
  EXPECT_EQ(pf::findWindow(kClass, kTitle), w);
  EXPECT_EQ(pf::findWindow(kClass, "another title"), 0u);

  pf::showWindow(w, false);
  EXPECT_EQ(pf::findWindow(kClass, kTitle), 0u) << "a hidden window counts";
  pf::showWindow(w, true);
  EXPECT_EQ(pf::findWindow(kClass, kTitle), w);

  ASSERT_TRUE(pf::destroyWindow(w));
  EXPECT_EQ(g_foundWhileDestroyed, 0u) << "a window being destroyed counts";
  EXPECT_EQ(pf::findWindow(kClass, kTitle), 0u);
  pf::unregisterWindowClass(kClass);
}

}  // namespace
