// The top-level window's procedure delegates, registered through PluginRegistrarWindows on the
// headless engine, which sends the window its messages.

#include "engine/window_proc_delegates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/plugin_registrar.h"
#include "testing/headless_engine_test.h"
#include "tests/stderr_capture.h"

namespace flutter {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Two distinct message numbers; the tests need only that they differ, and record them in decimal
// through std::to_string.
constexpr UINT kMessage = 0x0218;
constexpr UINT kOtherMessage = 0x001A;

// What the delegates saw, one line per call: "<name> <message>".
using Seen = std::vector<std::string>;

// Gives each test a headless engine with its top-level window; registrars made here share that
// engine, and every Noting delegate writes into the one seen_ list.
class WindowProcDelegatesTest : public velmoran_testing::HeadlessEngineTest {
 public:
  // Each call asks the same engine for a fresh registrar handle, so several registrars in one test
  // are registrars of one engine.
  std::unique_ptr<PluginRegistrarWindows> MakeRegistrar() {
    return std::make_unique<PluginRegistrarWindows>(engine().CreateRegistrar());
  }

  // A delegate that notes each message and handles those of handled_message with result.
  WindowProcDelegate Noting(std::string name, std::optional<UINT> handled_message = std::nullopt,
                            LRESULT result = 0) {
    // Captures this, so the delegate reads seen_ and top_level_ at each call and must not run
    // after the fixture is gone; name and the handling rule are copied in.
    return [this, name, handled_message, result](HWND hwnd, UINT message, WPARAM,
                                                 LPARAM) -> std::optional<LRESULT> {
      // Checks the window handle against top_level_ when a test sets it, so delegates registered
      // on another engine expect that engine's window instead.
      EXPECT_EQ(hwnd, top_level_ != nullptr ? top_level_ : engine().top_level_window())
          << "the top-level window, not a view's";
      seen_.push_back(name + " " + std::to_string(message));
      // A value ends the dispatch with that result; nullopt passes the message on to the next
      // delegate, so only handled_message stops it.
      if (handled_message && *handled_message == message) return result;
      return std::nullopt;
    };
  }

  // Swapping leaves seen_ empty, so each check sees only the calls made since the previous
  // TakeSeen.
  Seen TakeSeen() {
    Seen taken;
    taken.swap(seen_);
    return taken;
  }

  Seen seen_;
  // The top-level window the delegates expect, when not the fixture's engine's.
  HWND top_level_ = nullptr;
};

TEST_F(WindowProcDelegatesTest, DelegatesRunInTheirOrderUntilOneHandlesTheMessage) {
  struct Case {
    const char* what;
    int handler;  // which of the three handles kMessage; -1 for none
    Seen seen;
    std::optional<LRESULT> result;
  };
  const std::string m = " " + std::to_string(kMessage);
  const Case cases[] = {
      {"none handles it: all see it", -1, {"a" + m, "b" + m, "c" + m}, std::nullopt},
      {"the first handles it: nothing after it sees it", 0, {"a" + m}, 10},
      {"the second handles it", 1, {"a" + m, "b" + m}, 11},
      {"the last handles it", 2, {"a" + m, "b" + m, "c" + m}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new registrar for each case; the previous one is destroyed at the end of its iteration,
    // which unregisters its delegates, so only this case's three run.
    std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) {
      std::optional<UINT> handles;
      // Only delegate c.handler handles kMessage, with 10 + i: for handler 1, "b" returns 11, "c"
      // never runs, and the send yields 11.
      if (i == c.handler) handles = kMessage;
      ids.push_back(registrar->RegisterTopLevelWindowProcDelegate(
          Noting(std::string(1, static_cast<char>('a' + i)), handles, 10 + i)));
    }
    // Ids are positive and grow in registration order; 0 is kept for a refused registration, as
    // the entry-point test shows.
    EXPECT_GT(ids[0], 0);
    EXPECT_LT(ids[0], ids[1]);
    EXPECT_LT(ids[1], ids[2]);
    // The engine returns the handling delegate's result, or nullopt when all three pass.
    EXPECT_EQ(engine().SendWindowMessage(kMessage, 1, 2), c.result);
    EXPECT_EQ(TakeSeen(), c.seen);
  }
}

TEST_F(WindowProcDelegatesTest, RegistrarsOfOneEngineKeepThePlaceOfTheirFirstDelegate) {
  // Both registrars live in this one executable: the same library, the same engine.
  std::unique_ptr<PluginRegistrarWindows> first = MakeRegistrar();
  std::unique_ptr<PluginRegistrarWindows> second = MakeRegistrar();
  // Registrations alternate between the two registrars, yet the expected order below groups each
  // registrar's delegates, the first registrar's first.
  first->RegisterTopLevelWindowProcDelegate(Noting("first.a"));
  second->RegisterTopLevelWindowProcDelegate(Noting("second.a"));
  first->RegisterTopLevelWindowProcDelegate(Noting("first.b"));
  second->RegisterTopLevelWindowProcDelegate(Noting("second.b", kOtherMessage, 7));
  // Four delegates but two engine entries: each registrar registers with the engine once, however
  // many delegates it holds.
  EXPECT_EQ(engine().window_proc_delegate_count(), 2u) << "one entry point per registrar";

  const std::string m = " " + std::to_string(kMessage);
  const std::string o = " " + std::to_string(kOtherMessage);
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
  EXPECT_THAT(TakeSeen(),
              ElementsAre("first.a" + m, "first.b" + m, "second.a" + m, "second.b" + m));
  // Only second.b handles kOtherMessage, and it runs last, so all four see it and the send yields
  // 7.
  EXPECT_EQ(engine().SendWindowMessage(kOtherMessage, 0, 0), std::optional<LRESULT>(7));
  EXPECT_THAT(TakeSeen(),
              ElementsAre("first.a" + o, "first.b" + o, "second.a" + o, "second.b" + o));

  // The first registrar's delegates all go, its place stays: a new one still runs first.
  first.reset();
  // Made after first is gone; the expected order below puts its delegate after second's.
  std::unique_ptr<PluginRegistrarWindows> third = MakeRegistrar();
  third->RegisterTopLevelWindowProcDelegate(Noting("third.a"));
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
  EXPECT_THAT(TakeSeen(), ElementsAre("second.a" + m, "second.b" + m, "third.a" + m));
}

TEST_F(WindowProcDelegatesTest, DelegatesMayRegisterAndUnregisterWhileTheyRun) {
  const std::string m = " " + std::to_string(kMessage);
  struct Case {
    const char* what;
    // Run by delegate "a" on the first message; ids[1] is "b"'s id.
    void (*during_first)(PluginRegistrarWindows& registrar, const std::vector<int>& ids,
                         WindowProcDelegatesTest& test);
    Seen first;
    Seen second;
  };
  // during_first is a plain function pointer, so these lambdas capture nothing and reach the
  // fixture through the test argument.
  const Case cases[] = {
      {"a unregisters itself: it sees no further message",
       [](PluginRegistrarWindows& registrar, const std::vector<int>& ids,
          WindowProcDelegatesTest&) { registrar.UnregisterTopLevelWindowProcDelegate(ids[0]); },
       {"a" + m, "b" + m},
       {"b" + m}},
      {"a unregisters b, which then does not see even this message",
       [](PluginRegistrarWindows& registrar, const std::vector<int>& ids,
          WindowProcDelegatesTest&) { registrar.UnregisterTopLevelWindowProcDelegate(ids[1]); },
       {"a" + m},
       {"a" + m}},
      {"a registers c, which sees the next message on",
       [](PluginRegistrarWindows& registrar, const std::vector<int>&,
          WindowProcDelegatesTest& test) {
         registrar.RegisterTopLevelWindowProcDelegate(test.Noting("c"));
       },
       {"a" + m, "b" + m},
       {"a" + m, "b" + m, "c" + m}},
      {"a unregisters an unknown id: nothing changes",
       [](PluginRegistrarWindows& registrar, const std::vector<int>& ids,
          WindowProcDelegatesTest&) {
         // ids[1] + 100 is above both ids handed out in this case, so no delegate of this
         // registrar has it.
         registrar.UnregisterTopLevelWindowProcDelegate(ids[1] + 100);
       },
       {"a" + m, "b" + m},
       {"a" + m, "b" + m}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
    std::vector<int> ids;
    // Makes during_first run once, on the first message only; the second send then checks its
    // lasting effect.
    bool first = true;
    WindowProcDelegate note_a = Noting("a");
    // Captures ids by reference: it is filled only after registration returns, and the delegate
    // reads it only when a message comes, by which time it holds both ids.
    ids.push_back(registrar->RegisterTopLevelWindowProcDelegate(
        [&, note_a](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
          // note_a records "a" before during_first runs, so "a" shows on the first message even
          // when it unregisters itself.
          std::optional<LRESULT> outcome = note_a(hwnd, message, wparam, lparam);
          if (first) {
            first = false;
            c.during_first(*registrar, ids, *this);
          }
          return outcome;
        }));
    ids.push_back(registrar->RegisterTopLevelWindowProcDelegate(Noting("b")));
    EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
    EXPECT_EQ(TakeSeen(), c.first);
    EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
    EXPECT_EQ(TakeSeen(), c.second);
  }
}

TEST_F(WindowProcDelegatesTest, ADelegateThatSendsTheWindowAMessageSeesItNested) {
  std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
  // Still 0 when the outer delegate is registered; set below, before any message is sent.
  int removed_id = 0;
  registrar->RegisterTopLevelWindowProcDelegate(
      [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        seen_.push_back("outer " + std::to_string(message));
        if (message == kMessage) {
          // Removed while an outer dispatch runs, it must not run in the nested one.
          registrar->UnregisterTopLevelWindowProcDelegate(removed_id);
          // Nested dispatch: outer sees kOtherMessage, removed is skipped, and last handles it
          // with 3.
          EXPECT_EQ(engine().SendWindowMessage(kOtherMessage, 0, 0), std::optional<LRESULT>(3));
        }
        return std::nullopt;
      });
  removed_id = registrar->RegisterTopLevelWindowProcDelegate(Noting("removed"));
  registrar->RegisterTopLevelWindowProcDelegate(Noting("last", kOtherMessage, 3));
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
  // After the nested send returns, the outer dispatch resumes past removed to last with kMessage,
  // which last does not handle, so the result is nullopt.
  EXPECT_THAT(
      TakeSeen(),
      ElementsAre("outer " + std::to_string(kMessage), "outer " + std::to_string(kOtherMessage),
                  "last " + std::to_string(kOtherMessage), "last " + std::to_string(kMessage)));
}

TEST_F(WindowProcDelegatesTest, TheRegistrarsEndUnregistersItsDelegatesWhileTheEngineTakesThem) {
  std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
  // Clears the log so the check below sees only the registrations.
  engine().TakeCallLog();
  registrar->RegisterTopLevelWindowProcDelegate(Noting("a"));
  registrar->RegisterTopLevelWindowProcDelegate(Noting("b"));
  EXPECT_THAT(engine().TakeCallLog(),
              ElementsAre("FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate"))
      << "registered with the engine once, for all its delegates";
  // The destructor takes the messenger lock, checks that the engine still takes calls,
  // unregisters, and unlocks, in exactly this order.
  registrar.reset();
  EXPECT_THAT(engine().TakeCallLog(),
              ElementsAre("FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
                          "FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate",
                          "FlutterDesktopMessengerUnlock"));
  // No entry is left, and a message afterwards reaches none of the freed delegates.
  EXPECT_EQ(engine().window_proc_delegate_count(), 0u);
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
  EXPECT_THAT(TakeSeen(), IsEmpty());
}

TEST_F(WindowProcDelegatesTest, ARegistrarThatEndsWhileTheEngineTakesNothingLeavesItAlone) {
  // Kept so the registrar handle can be destroyed explicitly at the end of the test.
  FlutterDesktopPluginRegistrarRef handle = engine().CreateRegistrar();
  auto registrar = std::make_unique<PluginRegistrarWindows>(handle);
  registrar->RegisterTopLevelWindowProcDelegate(Noting("gone"));
  // With the engine reported unavailable, the registrar's destructor skips the engine
  // unregistration, as the call log check shows.
  engine().SetAvailable(false);
  engine().TakeCallLog();
  registrar.reset();
  EXPECT_THAT(engine().TakeCallLog(),
              Not(Contains("FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate")));
  // The engine still holds the registration; a message through it reaches nothing freed.
  EXPECT_EQ(engine().window_proc_delegate_count(), 1u);
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
  EXPECT_THAT(TakeSeen(), IsEmpty());

  // A registrar of another engine takes the freed entry point: the registration the first
  // engine kept must not reach its delegates.
  {
    // A second engine in the same process, whose registrar may be given the entry point freed
    // above.
    velmoran_host::HeadlessEngine other_engine;
    PluginRegistrarWindows other(other_engine.CreateRegistrar());
    // Noting checks hwnd against this window for the other engine's delegate; reset at the end of
    // the block so later delegates expect this engine's window again.
    top_level_ = other_engine.top_level_window();
    other.RegisterTopLevelWindowProcDelegate(Noting("other engine's"));
    // This engine's leftover registration must reach nothing, even though the entry point now
    // belongs to another registrar.
    EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
    EXPECT_THAT(TakeSeen(), IsEmpty());
    EXPECT_EQ(other_engine.SendWindowMessage(kMessage, 0, 0), std::nullopt);
    EXPECT_THAT(TakeSeen(), ElementsAre("other engine's " + std::to_string(kMessage)));
    top_level_ = nullptr;
  }

  // The next registrar of this engine may take the same entry point: the engine replaces the
  // stale user data, and only the new delegate runs.
  engine().SetAvailable(true);
  auto next = std::make_unique<PluginRegistrarWindows>(engine().CreateRegistrar());
  next->RegisterTopLevelWindowProcDelegate(Noting("next"));
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
  EXPECT_THAT(TakeSeen(), ElementsAre("next " + std::to_string(kMessage)));
  next.reset();
  // Destroys the handle made at the start of the test, after every registrar that used it is gone.
  engine().DestroyRegistrar(handle);
}

// A delegate may end its own registrar (a plugin closing the window from a message, say, which
// tears the engine's registrars down): the delegate returns into nothing freed, none of its
// registrar's other delegates runs, and the engine's other delegates go on. The memory checkers
// see the first part.
TEST_F(WindowProcDelegatesTest, ADelegateMayEndItsOwnRegistrar) {
  // Runs the same scene twice: the delegate ends its registrar on the message itself, or inside a
  // message it sends the window.
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "in a message it sends the window" : "directly");
    std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
    std::unique_ptr<PluginRegistrarWindows> other = MakeRegistrar();
    registrar->RegisterTopLevelWindowProcDelegate(
        [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
          seen_.push_back("ending " + std::to_string(message));
          // Directly, the registrar goes on kMessage; nested, it goes only on kOtherMessage, while
          // the outer kMessage dispatch is still in progress.
          if (message == (nested ? kOtherMessage : kMessage)) registrar.reset();
          if (nested && message == kMessage) engine().SendWindowMessage(kOtherMessage, 0, 0);
          return std::nullopt;
        });
    registrar->RegisterTopLevelWindowProcDelegate(Noting("after it"));
    other->RegisterTopLevelWindowProcDelegate(Noting("other", kMessage, 5));
    // Only other handles kMessage, with 5, so that result comes through whether or not the ending
    // registrar was torn down mid-dispatch.
    EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::optional<LRESULT>(5));
    const std::string m = " " + std::to_string(kMessage);
    const std::string o = " " + std::to_string(kOtherMessage);
    if (nested) {
      // Nested: the inner send runs ending, skips after it, and other passes kOtherMessage; the
      // outer dispatch then skips after it too, and other handles kMessage.
      EXPECT_THAT(TakeSeen(), ElementsAre("ending" + m, "ending" + o, "other" + o, "other" + m));
    } else {
      EXPECT_THAT(TakeSeen(), ElementsAre("ending" + m, "other" + m));
    }
    EXPECT_EQ(registrar, nullptr);
    // Only other's registrar keeps an engine entry.
    EXPECT_EQ(engine().window_proc_delegate_count(), 1u);
    EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::optional<LRESULT>(5));
    EXPECT_THAT(TakeSeen(), ElementsAre("other" + m));
  }
}

// Unregisters its delegate in its destructor, and sends the window a message there, which no
// delegate of its registrar may see any more.
class UnregisteringPlugin : public Plugin {
 public:
  UnregisteringPlugin(PluginRegistrarWindows* registrar, velmoran_host::HeadlessEngine* engine,
                      Seen* seen)
      : registrar_(registrar), engine_(engine) {
    id_ = registrar->RegisterTopLevelWindowProcDelegate(
        [seen](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
          seen->push_back("plugin " + std::to_string(message));
          return std::nullopt;
        });
  }
  // Sends before unregistering; the test expects this message to reach no delegate, so by the time
  // the registrar destroys its plugins, its delegates no longer run.
  ~UnregisteringPlugin() override {
    engine_->SendWindowMessage(kOtherMessage, 0, 0);
    registrar_->UnregisterTopLevelWindowProcDelegate(id_);
  }

 private:
  // Not owned: the registrar owns this plugin through AdoptPlugin and destroys it while ending.
  PluginRegistrarWindows* registrar_;
  velmoran_host::HeadlessEngine* engine_;
  int id_ = 0;
};

TEST_F(WindowProcDelegatesTest, PluginsMayUnregisterInTheirDestructors) {
  std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
  registrar->AdoptPlugin(std::make_unique<UnregisteringPlugin>(registrar.get(), &engine(), &seen_));
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
  EXPECT_THAT(TakeSeen(), ElementsAre("plugin " + std::to_string(kMessage)));
  registrar.reset();
  EXPECT_THAT(TakeSeen(), IsEmpty());
  EXPECT_EQ(engine().window_proc_delegate_count(), 0u);
}

TEST_F(WindowProcDelegatesTest, ARegistrarGetsNoEntryPointWhenTheLibraryHasNoneLeft) {
  std::vector<std::unique_ptr<PluginRegistrarWindows>> registrars;
  // Fills every entry point the library has, one per registrar, each with one delegate.
  for (size_t i = 0; i < velmoran::internal::kWindowProcEntryPoints; ++i) {
    registrars.push_back(MakeRegistrar());
    ASSERT_GT(registrars.back()->RegisterTopLevelWindowProcDelegate(Noting("each")), 0);
  }
  std::unique_ptr<PluginRegistrarWindows> one_too_many = MakeRegistrar();
  int id = -1;
  // The refused registration writes exactly one line to stderr, the diagnostic, and returns 0.
  EXPECT_THAT(velmoran_testing::StderrLinesOf([&] {
                id = one_too_many->RegisterTopLevelWindowProcDelegate(Noting("refused"));
              }),
              ElementsAre(std::string(velmoran::internal::kNoWindowProcEntryPointDiagnostic)));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(engine().window_proc_delegate_count(), velmoran::internal::kWindowProcEntryPoints);

  // Once one goes, its entry point is free again.
  registrars.front().reset();
  EXPECT_GT(one_too_many->RegisterTopLevelWindowProcDelegate(Noting("accepted")), 0);
  engine().SendWindowMessage(kMessage, 0, 0);
  Seen seen = TakeSeen();
  // kWindowProcEntryPoints - 1 remaining "each" delegates plus "accepted": every entry point is in
  // use again, with the newest registrar's delegate last.
  EXPECT_EQ(seen.size(), velmoran::internal::kWindowProcEntryPoints);
  EXPECT_EQ(seen.back(), "accepted " + std::to_string(kMessage));
}

// An exception from a delegate must not unwind through the engine: it ends the process where
// the engine called in. The delegate throws only once armed, in the dying process alone.
using WindowProcDelegatesDeathTest = WindowProcDelegatesTest;

TEST_F(WindowProcDelegatesDeathTest, AnExceptionFromADelegateEndsTheProcessAtTheBoundary) {
  std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
  // EXPECT_DEATH runs its statement in a child process, so setting armed there leaves it false
  // here, as checked below.
  bool armed = false;
  registrar->RegisterTopLevelWindowProcDelegate(
      [&](HWND, UINT, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Any exception type will do; the test checks only that the child dies with output
        // matching kTerminatedByException.
        if (armed) throw 1;
        return std::nullopt;
      });
  EXPECT_DEATH(
      {
        armed = true;
        engine().SendWindowMessage(kMessage, 0, 0);
      },
      velmoran_testing::kTerminatedByException);
  EXPECT_FALSE(armed);
  // The parent's delegate, never armed, still passes the message.
  EXPECT_EQ(engine().SendWindowMessage(kMessage, 0, 0), std::nullopt);
}

// Registration belongs to the platform thread: the engine reports it elsewhere.
using WindowProcDelegatesThreadTest = WindowProcDelegatesTest;

TEST_F(WindowProcDelegatesThreadTest, RegistrationOffThePlatformThreadIsReported) {
  std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
  // Registering from another thread is reported as a misuse, which TakeMisuses collects.
  std::thread([&] { registrar->RegisterTopLevelWindowProcDelegate(Noting("elsewhere")); }).join();
  EXPECT_THAT(TakeMisuses(),
              ElementsAre("FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate called "
                          "off the platform thread"));
  // A send off the platform thread is reported too, and the test expects no delegate to see it.
  std::thread([&] { engine().SendWindowMessage(kMessage, 0, 0); }).join();
  EXPECT_THAT(TakeMisuses(), ElementsAre("SendWindowMessage called off the platform thread"));
  EXPECT_THAT(TakeSeen(), IsEmpty());
}

}  // namespace
}  // namespace flutter
