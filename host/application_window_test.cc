// The engine's application window as the headless host plays it: the top-level window with the
// views' windows as its children, the views by id, and the window procedure delegates the
// engine keeps per engine, keyed by the callback's address. On Windows (and so under Wine) the
// windows are real, and messages from other threads reach the delegates through the loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/flutter_windows.h"
#include "host/headless_engine.h"
#include "testing/headless_engine_test.h"
#include "winuser/winuser.h"

namespace velmoran_host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr UINT kMessage = 0x0218;

// What the callbacks below note, one line per call: "<name> <user data>".
std::vector<std::string>* g_calls = nullptr;

struct Callee {
  const char* name;
  std::optional<LRESULT> result;  // handles every message with it, when set
};

template <int kWhich>
bool Note(HWND, UINT, WPARAM, LPARAM, void* user_data, LRESULT* result) {
  const auto* callee = static_cast<const Callee*>(user_data);
  g_calls->push_back(std::to_string(kWhich) + " " + callee->name);
  if (!callee->result) return false;
  *result = *callee->result;
  return true;
}

class ApplicationWindowTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  ApplicationWindowTest() { g_calls = &calls_; }
  ~ApplicationWindowTest() override { g_calls = nullptr; }

  std::vector<std::string> TakeCalls() {
    std::vector<std::string> taken;
    taken.swap(calls_);
    return taken;
  }

  std::vector<std::string> calls_;
};

HWND WindowOf(FlutterDesktopViewRef view) { return FlutterDesktopViewGetHWND(view); }

RECT ClientRect(HWND window) {
  RECT rect{-1, -1, -1, -1};
  EXPECT_TRUE(GetClientRect(window, &rect));
  return rect;
}

TEST_F(ApplicationWindowTest, TheViewsWindowsAreChildrenOfTheTopLevelWindow) {
  HWND top = engine().top_level_window();
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(IsWindow(top));
  FlutterDesktopViewRef implicit = engine().FindView(0);
  ASSERT_NE(implicit, nullptr);
  FlutterDesktopViewRef added = engine().AddView(4);
  ASSERT_NE(added, nullptr);
  EXPECT_NE(WindowOf(implicit), WindowOf(added));

  struct Case {
    const char* what;
    HWND window;
    UINT flag;
    HWND expected;
  };
  const Case cases[] = {
      {"the implicit view's parent", WindowOf(implicit), GA_PARENT, top},
      {"the implicit view's top-level ancestor", WindowOf(implicit), GA_ROOT, top},
      {"an added view's parent", WindowOf(added), GA_PARENT, top},
      {"an added view's top-level ancestor", WindowOf(added), GA_ROOT, top},
      {"the top-level window is its own", top, GA_ROOT, top},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(IsWindow(c.window));
    EXPECT_EQ(GetAncestor(c.window, c.flag), c.expected);
  }
  EXPECT_EQ(WindowOf(nullptr), nullptr);
}

TEST_F(ApplicationWindowTest, ClientSizesAreThoseSet) {
  HWND top = engine().top_level_window();
  HWND view = WindowOf(engine().FindView(0));
  struct Case {
    const char* what;
    HWND window;
    int32_t width;
    int32_t height;
  };
  // Within what a small screen allows: Windows keeps a top-level window within the screen.
  const Case cases[] = {
      {"the top-level window", top, 640, 480},
      {"the view's window", view, 400, 300},
      {"the top-level window again, smaller", top, 320, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine().SetClientSize(c.window, c.width, c.height);
    RECT rect = ClientRect(c.window);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, c.width);
    EXPECT_EQ(rect.bottom, c.height);
  }
}

TEST_F(ApplicationWindowTest, ViewsByIdWithTheirWindowsAndAdapters) {
  HWND own_window = engine().top_level_window();  // any window of the test's choosing
  auto* adapter = reinterpret_cast<IDXGIAdapter*>(uintptr_t{0x5000});
  FlutterDesktopViewRef given = engine().AddView(2, own_window, adapter);
  FlutterDesktopViewRef made = engine().AddView(3);
  FlutterDesktopPluginRegistrarRef registrar = engine().CreateRegistrar();

  struct Case {
    const char* what;
    int64_t id;
    FlutterDesktopViewRef view;
    HWND window;
    IDXGIAdapter* adapter;
  };
  const Case cases[] = {
      {"the implicit view", 0, engine().FindView(0), WindowOf(engine().FindView(0)), nullptr},
      {"a view with the test's window and adapter", 2, given, own_window, adapter},
      {"a view with a window the engine made", 3, made, WindowOf(made), nullptr},
      {"no view of that id", 9, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FlutterDesktopPluginRegistrarGetViewById(registrar, c.id), c.view);
    EXPECT_EQ(FlutterDesktopViewGetHWND(c.view), c.window);
    EXPECT_EQ(FlutterDesktopViewGetGraphicsAdapter(c.view), c.adapter);
  }
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetView(registrar), engine().FindView(0));

  // Removed, a view is gone by id, and the engine no longer knows its handle; the window goes
  // with it only when the engine made it.
  HWND made_window = WindowOf(made);
  EXPECT_TRUE(engine().RemoveView(3));
  EXPECT_TRUE(engine().RemoveView(2));
  EXPECT_FALSE(engine().RemoveView(2));
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetViewById(registrar, 3), nullptr);
  EXPECT_FALSE(IsWindow(made_window));
  EXPECT_TRUE(IsWindow(own_window));
  EXPECT_EQ(FlutterDesktopViewGetHWND(made), nullptr);
  EXPECT_THAT(TakeMisuses(),
              ElementsAre("FlutterDesktopViewGetHWND on a view that does not exist (removed?)"));
  EXPECT_EQ(engine().AddView(0), nullptr);
  EXPECT_THAT(TakeMisuses(), ElementsAre("a view of id 0 exists already"));
}

TEST_F(ApplicationWindowTest, AnEngineMayStartWithoutAView) {
  engine_ = std::make_unique<HeadlessEngine>(EngineOptions{false});
  FlutterDesktopPluginRegistrarRef registrar = engine().CreateRegistrar();
  EXPECT_EQ(engine().FindView(0), nullptr);
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetView(registrar), nullptr);
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetViewById(registrar, 0), nullptr);
  EXPECT_TRUE(IsWindow(engine().top_level_window())) << "the window is there all the same";

  FlutterDesktopViewRef later = engine().AddView(0);
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetView(registrar), later);
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetViewById(registrar, 0), later);
}

TEST_F(ApplicationWindowTest, DelegatesAreKeyedByTheCallbacksAddress) {
  FlutterDesktopPluginRegistrarRef registrar = engine().CreateRegistrar();
  Callee first{"first", std::nullopt};
  Callee replaced{"replaced", std::nullopt};
  Callee second{"second", std::nullopt};
  Callee handles{"handles", 5};
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(registrar, &Note<1>, &first);
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(registrar, &Note<2>, &second);
  // The same address again replaces its user data, in its place.
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(registrar, &Note<1>, &replaced);
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(registrar, &Note<3>, &handles);
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(registrar, &Note<4>, &first);
  EXPECT_EQ(engine().window_proc_delegate_count(), 4u);

  struct Case {
    const char* what;
    FlutterDesktopWindowProcCallback unregister;  // before the message; null for none
    std::vector<std::string> calls;
    std::optional<LRESULT> result;
  };
  const Case cases[] = {
      {"in order, up to the first that handles it",
       nullptr,
       {"1 replaced", "2 second", "3 handles"},
       5},
      {"an unregistered address is gone", &Note<1>, {"2 second", "3 handles"}, 5},
      {"unregistering an address not registered does nothing",
       &Note<1>,
       {"2 second", "3 handles"},
       5},
      {"without the handler all see it, and it is not handled",
       &Note<3>,
       {"2 second", "4 first"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unregister != nullptr) {
      FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(registrar, c.unregister);
    }
    EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), c.result);
    EXPECT_EQ(TakeCalls(), c.calls);
  }
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(registrar, nullptr, &first);
  EXPECT_THAT(TakeMisuses(),
              ElementsAre("FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate with "
                          "a null callback"));
}

// Changes its engine's delegates while it runs: unregisters Note<2> and registers Note<3>.
FlutterDesktopPluginRegistrarRef g_changing_registrar = nullptr;
bool ChangeWhileRunning(HWND, UINT, WPARAM, LPARAM, void*, LRESULT*) {
  g_calls->push_back("changing");
  FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(g_changing_registrar, &Note<2>);
  static Callee added{"added", std::nullopt};
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(g_changing_registrar, &Note<3>,
                                                                  &added);
  return false;
}

TEST_F(ApplicationWindowTest, DelegatesChangedWhileAMessageRunsCountFromTheNextOne) {
  g_changing_registrar = engine().CreateRegistrar();
  Callee removed{"removed", std::nullopt};
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(g_changing_registrar,
                                                                  &ChangeWhileRunning, nullptr);
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(g_changing_registrar, &Note<2>,
                                                                  &removed);
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
  EXPECT_THAT(TakeCalls(), ElementsAre("changing"));
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
  EXPECT_THAT(TakeCalls(), ElementsAre("changing", "3 added"));
}

TEST_F(ApplicationWindowTest, DestroyingARegistrarRemovesTheDelegatesLastRegisteredThroughIt) {
  FlutterDesktopPluginRegistrarRef going = engine().CreateRegistrar();
  FlutterDesktopPluginRegistrarRef staying = engine().CreateRegistrar();
  Callee a{"a", std::nullopt};
  Callee b{"b", std::nullopt};
  Callee c{"c", std::nullopt};
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(going, &Note<1>, &a);
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(going, &Note<2>, &b);
  // Registered again through the other registrar: now it is that one's.
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(staying, &Note<2>, &b);
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(staying, &Note<3>, &c);
  engine().DestroyRegistrar(going);
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
  EXPECT_THAT(TakeCalls(), ElementsAre("2 b", "3 c"));
}

#if defined(_WIN32)

// On Windows the window is real: what another thread posts or broadcasts reaches the delegates
// while the platform thread runs its loop; what none handles gets the default handling.
TEST_F(ApplicationWindowTest, MessagesFromOtherThreadsReachTheDelegatesThroughTheLoop) {
  FlutterDesktopPluginRegistrarRef registrar = engine().CreateRegistrar();
  Callee observer{"observer", std::nullopt};
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(registrar, &Note<1>, &observer);
  HWND top = engine().top_level_window();
  const auto seen = [this] { return !calls_.empty(); };

  std::thread([top] { PostMessageW(top, kMessage, 0, 0); }).join();
  EXPECT_TRUE(engine().RunUntil(seen, std::chrono::seconds(30)));
  EXPECT_THAT(TakeCalls(), ElementsAre("1 observer"));

  // A message sent from another thread is handled inside the loop's wait, which then returns
  // at once: the wait here would otherwise last an hour, far beyond the test's time limit.
  std::thread sender([top] { SendMessageW(top, kMessage, 0, 0); });
  EXPECT_TRUE(engine().RunUntil(seen, std::chrono::hours(1)));
  sender.join();
  EXPECT_THAT(TakeCalls(), ElementsAre("1 observer"));

  // A broadcast reaches every top-level window, hidden ones included. The loop runs until the
  // broadcast is over, since it waits for every top-level window, this thread's others too. The
  // broadcast waits a second at most for each window (some of Wine's own never answer); a
  // window it stopped waiting for still gets the message, so the wait decides nothing here.
  std::atomic<bool> broadcast{false};
  const DWORD platform_thread = GetCurrentThreadId();
  std::thread broadcaster([&broadcast, platform_thread] {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"ImmersiveColorSet"), SMTO_ABORTIFHUNG, 1000,
                        &answer);
    broadcast = true;
    // Makes the loop look again.
    PostThreadMessageW(platform_thread, WM_NULL, 0, 0);
  });
  EXPECT_TRUE(
      engine().RunUntil([&] { return broadcast && !calls_.empty(); }, std::chrono::seconds(60)));
  broadcaster.join();
  EXPECT_THAT(TakeCalls(), ElementsAre("1 observer"));

  // Not handled: the window's default handling answers (the length of its title).
  EXPECT_EQ(engine().SendWindowMessage(WM_GETTEXTLENGTH, 0, 0), std::nullopt);
  EXPECT_EQ(SendMessageW(top, WM_GETTEXTLENGTH, 0, 0), 8);
  TakeCalls();
}

#endif

}  // namespace
}  // namespace velmoran_host
