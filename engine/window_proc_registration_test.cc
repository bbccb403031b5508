// Window procedure delegates that unregister themselves when their registration goes, in every
// order of the end: before the registrar, with its plugins, after it.

#include "engine/window_proc_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/plugin_registrar.h"
#include "engine/window_proc_delegates.h"
#include "testing/headless_engine_test.h"
#include "tests/stderr_capture.h"

namespace velmoran {
namespace {

using flutter::PluginRegistrarWindows;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr UINT kMessage = 0x0218;

// What the delegates saw: the name of each, once per message.
using Seen = std::vector<std::string>;

flutter::WindowProcDelegate Noting(Seen* seen, std::string name) {
  return [seen, name](HWND, UINT, WPARAM, LPARAM) -> std::optional<LRESULT> {
    seen->push_back(name);
    return std::nullopt;
  };
}

class WindowProcRegistrationTest : public velmoran_testing::HeadlessEngineTest {
 public:
  std::unique_ptr<PluginRegistrarWindows> MakeRegistrar() {
    return std::make_unique<PluginRegistrarWindows>(engine().CreateRegistrar());
  }
  // The delegates that see a message sent now.
  Seen Send() {
    seen_.clear();
    engine().SendWindowMessage(kMessage, 0, 0);
    return seen_;
  }

  Seen seen_;
};

TEST_F(WindowProcRegistrationTest, UnregistersItsDelegateWhenItGoesOrIsRemoved) {
  std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
  WindowProcRegistration none;
  none.Remove();
  std::optional<WindowProcRegistration> a(std::in_place, *registrar, Noting(&seen_, "a"));
  WindowProcRegistration b(*registrar, Noting(&seen_, "b"));
  EXPECT_THAT(Send(), ElementsAre("a", "b"));
  a.reset();
  EXPECT_THAT(Send(), ElementsAre("b"));
  b.Remove();
  EXPECT_THAT(Send(), IsEmpty());
  b.Remove();  // again: nothing, also for a delegate registered since
  WindowProcRegistration c(*registrar, Noting(&seen_, "c"));
  b.Remove();
  EXPECT_THAT(Send(), ElementsAre("c"));
}

// A moved registration removes once, from where it went; one assigned over removes its own first.
TEST_F(WindowProcRegistrationTest, AMovedRegistrationRemovesOnce) {
  std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
  WindowProcRegistration a(*registrar, Noting(&seen_, "a"));
  WindowProcRegistration b(*registrar, Noting(&seen_, "b"));
  WindowProcRegistration moved(std::move(a));
  a.Remove();
  EXPECT_THAT(Send(), ElementsAre("a", "b"));
  moved = std::move(b);
  EXPECT_THAT(Send(), ElementsAre("b")) << "a's delegate went with the assignment";
  b = WindowProcRegistration();
  EXPECT_THAT(Send(), ElementsAre("b"));
  moved.Remove();
  EXPECT_THAT(Send(), IsEmpty());
}

// A delegate that ends its own registration while it runs sees no further message.
TEST_F(WindowProcRegistrationTest, ADelegateMayEndItsOwnRegistration) {
  std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
  std::optional<WindowProcRegistration> self;
  self.emplace(*registrar, [&](HWND, UINT, WPARAM, LPARAM) -> std::optional<LRESULT> {
    seen_.push_back("self");
    self.reset();
    return std::nullopt;
  });
  WindowProcRegistration after(*registrar, Noting(&seen_, "after"));
  EXPECT_THAT(Send(), ElementsAre("self", "after"));
  EXPECT_THAT(Send(), ElementsAre("after"));
}

// A plugin whose registration is a member, and whose destructor, as the registrar ends, may
// register another delegate and send the window a message.
class WindowPlugin : public flutter::Plugin {
 public:
  WindowPlugin(PluginRegistrarWindows& registrar, velmoran_host::HeadlessEngine& engine, Seen* seen,
               std::string name, bool registers_at_end)
      : registrar_(registrar),
        engine_(engine),
        seen_(seen),
        name_(name),
        registers_at_end_(registers_at_end),
        delegate_(registrar, Noting(seen, name)) {}
  ~WindowPlugin() override {
    if (!registers_at_end_) return;
    WindowProcRegistration late(registrar_, Noting(seen_, name_ + " late"));
    engine_.SendWindowMessage(kMessage, 0, 0);
  }

 private:
  PluginRegistrarWindows& registrar_;
  velmoran_host::HeadlessEngine& engine_;
  Seen* seen_;
  const std::string name_;
  const bool registers_at_end_;
  WindowProcRegistration delegate_;
};

// The registrar unregisters its delegates before it destroys its plugins: the registrations
// that go with them do nothing (a second unregistration of ids that are gone, or that a delegate
// registered since could have, would be a fault the memory checkers or the messages show), and a
// delegate registered from a plugin's destructor is refused, so that no plugin being destroyed
// gets a message. Both plugins register at their end, in either order of destruction.
TEST_F(WindowProcRegistrationTest, TheRegistrarsEndComesFirstForItsPluginsRegistrations) {
  std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
  registrar->AdoptPlugin(std::make_unique<WindowPlugin>(*registrar, engine(), &seen_, "p", true));
  registrar->AdoptPlugin(std::make_unique<WindowPlugin>(*registrar, engine(), &seen_, "q", true));
  EXPECT_EQ(Send().size(), 2u);
  seen_.clear();
  engine().TakeCallLog();
  const std::vector<std::string> lines =
      velmoran_testing::StderrLinesOf([&] { registrar.reset(); });
  const std::string refused(internal::kWindowProcRegistrarEndingDiagnostic);
  EXPECT_THAT(lines, ElementsAre(refused, refused));
  EXPECT_THAT(seen_, IsEmpty());
  EXPECT_EQ(engine().window_proc_delegate_count(), 0u);
  const std::vector<std::string> calls = engine().TakeCallLog();
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate"),
            1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate"),
            0);
}

// A registration that outlives its registrar does nothing when it goes.
TEST_F(WindowProcRegistrationTest, ARegistrationThatOutlivesItsRegistrarDoesNothing) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "destroyed");
    std::unique_ptr<PluginRegistrarWindows> registrar = MakeRegistrar();
    WindowProcRegistration outliving(*registrar, Noting(&seen_, "outliving"));
    registrar.reset();
    // A registrar made now may be given the same memory; nothing of its may be touched.
    std::unique_ptr<PluginRegistrarWindows> next = MakeRegistrar();
    WindowProcRegistration kept(*next, Noting(&seen_, "kept"));
    if (removed) outliving.Remove();
    outliving = WindowProcRegistration();
    EXPECT_THAT(Send(), ElementsAre("kept"));
  }
}

}  // namespace
}  // namespace velmoran
