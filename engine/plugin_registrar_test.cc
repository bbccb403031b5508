/*
 * Drives PluginRegistrarWindows and PluginRegistrarManager against a headless engine that logs, by
 * name, each engine function the code under test calls. Each test takes the log once to drop the
 * setup calls, performs one step, and compares the next log with the calls that step alone should
 * make. WitnessPlugin and HandlerWitness write into a shared events vector, so the order of
 * destruction can be checked. The manager tests share the single process-wide manager, so each one
 * works only with handles it creates itself.
 */
#include "engine/plugin_registrar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/binary_messenger_impl.h"
#include "engine/plugin_registrar_manager.h"
#include "testing/headless_engine_test.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The engine queries a registrar makes on construction, in this order. The manager test appends
// the destruction-handler call to this list.
const std::vector<std::string> kRegistrarQueries = {"FlutterDesktopPluginRegistrarGetMessenger",
                                                    "FlutterDesktopRegistrarGetTextureRegistrar",
                                                    "FlutterDesktopPluginRegistrarGetView"};

// A plugin that notes its destruction, and checks that the registrar's objects still work then.
class WitnessPlugin : public Plugin {
 public:
  // registrar may be null, and then the destructor only records its event. The manager tests pass
  // null; the order test passes the registrar, to show that its messenger and texture registrar
  // still work while plugins are being destroyed.
  WitnessPlugin(std::string name, std::vector<std::string>* events, PluginRegistrar* registrar)
      : name_(std::move(name)), events_(events), registrar_(registrar) {}
  ~WitnessPlugin() override {
    events_->push_back("plugin " + name_);
    if (registrar_ != nullptr) {
      // Both still live: the messenger reaches the engine, the texture registrar too.
      registrar_->GetMessenger()->SetMessageHandler("from-destructor-" + name_, nullptr);
      // Only the fact that this call reaches the engine is checked, through the call log, so any
      // id will do.
      registrar_->GetTextureRegistrar()->MarkTextureFrameAvailable(42);
    }
  }

 private:
  std::string name_;
  std::vector<std::string>* events_;
  PluginRegistrar* registrar_;
};

// Notes when the handler that holds it is destroyed.
struct HandlerWitness {
  std::vector<std::string>* events;
  // Runs when the last shared_ptr to the witness goes. In the order test, that is the copy
  // captured by the handler lambda, so this records when the messenger drops its handlers.
  ~HandlerWitness() { events->push_back("handler"); }
};

class PluginRegistrarTest : public velmoran_testing::HeadlessEngineTest {};

TEST_F(PluginRegistrarTest, ConstructionQueriesMessengerTextureRegistrarAndViewInOrder) {
  FlutterDesktopPluginRegistrarRef handle = engine().CreateRegistrar();
  engine().TakeCallLog();
  // Only construction falls between the two log takes, so the comparison below sees exactly the
  // construction queries.
  auto registrar = std::make_unique<PluginRegistrarWindows>(handle);
  EXPECT_EQ(engine().TakeCallLog(), kRegistrarQueries);
  EXPECT_EQ(registrar->engine_registrar(), handle);
  EXPECT_EQ(static_cast<BinaryMessengerImpl*>(registrar->GetMessenger())->engine_messenger(),
            engine().messenger(handle));
  EXPECT_EQ(registrar->GetView()->engine_view(), engine().view(handle));
  EXPECT_NE(registrar->GetView()->engine_view(), nullptr);
  registrar.reset();
  EXPECT_THAT(engine().TakeCallLog(), IsEmpty()) << "destruction must not call the engine";
}

TEST_F(PluginRegistrarTest, ANullViewStillGivesAView) {
  // The registrar is built over a handle whose view is null; per the assertions, GetView still
  // returns an object, which holds null.
  FlutterDesktopPluginRegistrarRef handle = engine().CreateRegistrar({nullptr, false});
  PluginRegistrarWindows registrar(handle);
  ASSERT_NE(registrar.GetView(), nullptr);
  EXPECT_EQ(registrar.GetView()->engine_view(), nullptr);
}

TEST_F(PluginRegistrarTest, ViewsByIdAreTheSameObjectForTheSameId) {
  // The test only compares this pointer with what view 1 reports from GetGraphicsAdapter, and
  // never dereferences it.
  auto* adapter = reinterpret_cast<IDXGIAdapter*>(uintptr_t{0x7000});
  FlutterDesktopViewRef second = engine().AddView(1, nullptr, adapter);
  PluginRegistrarWindows registrar(engine().CreateRegistrar());
  HWND top = engine().top_level_window();

  struct Case {
    const char* what;
    FlutterViewId id;
    FlutterDesktopViewRef engine_view;  // null: no view of the id
    IDXGIAdapter* adapter;
  };
  const Case cases[] = {
      {"the implicit view", 0, engine().FindView(0), nullptr},
      {"another view, with an adapter", 1, second, adapter},
      {"no view of that id", 5, nullptr, nullptr},
      {"a negative id", -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlutterView* view = registrar.GetViewById(c.id);
    // A case with no engine view expects GetViewById to return null and skips the checks on the
    // view.
    if (c.engine_view == nullptr) {
      EXPECT_EQ(view, nullptr);
      continue;
    }
    ASSERT_NE(view, nullptr);
    // A second lookup of the same id must return the cached object, not a new wrapper.
    EXPECT_EQ(registrar.GetViewById(c.id), view) << "the same object again";
    EXPECT_EQ(view->engine_view(), c.engine_view);
    EXPECT_EQ(view->GetGraphicsAdapter(), c.adapter);
    HWND window = view->GetNativeWindow();
    EXPECT_NE(window, nullptr);
    EXPECT_NE(window, top) << "a view's window is a child, not the top-level window";
  }
  EXPECT_EQ(registrar.GetViewById(0), registrar.GetView()) << "the implicit view is GetView's";
  EXPECT_NE(registrar.GetViewById(1), registrar.GetView());

  // A view the engine removed is gone by id; the object given out before holds null.
  FlutterView* removed = registrar.GetViewById(1);
  ASSERT_TRUE(engine().RemoveView(1));
  EXPECT_EQ(registrar.GetViewById(1), nullptr);
  EXPECT_EQ(removed->engine_view(), nullptr);
  EXPECT_EQ(removed->GetNativeWindow(), nullptr);
  EXPECT_EQ(removed->GetGraphicsAdapter(), nullptr);
  // Back again under the same id, it is the same object.
  engine().AddView(1);
  EXPECT_EQ(registrar.GetViewById(1), removed);
  EXPECT_NE(removed->GetNativeWindow(), nullptr);
}

TEST_F(PluginRegistrarTest, AnEngineWithoutViewsGivesAViewHoldingNullAndNoneById) {
  // The fixture's engine is replaced by one built with this option, which, per the test's name,
  // has no views.
  engine_ = std::make_unique<velmoran_host::HeadlessEngine>(velmoran_host::EngineOptions{false});
  PluginRegistrarWindows registrar(engine().CreateRegistrar());
  ASSERT_NE(registrar.GetView(), nullptr);
  EXPECT_EQ(registrar.GetView()->engine_view(), nullptr);
  EXPECT_EQ(registrar.GetView()->GetNativeWindow(), nullptr);
  EXPECT_EQ(registrar.GetView()->GetGraphicsAdapter(), nullptr);
  EXPECT_EQ(registrar.GetViewById(0), nullptr);
  // Delegates need no view: the top-level window is there.
  bool seen = false;
  registrar.RegisterTopLevelWindowProcDelegate([&](HWND, UINT, WPARAM, LPARAM) {
    seen = true;
    return std::optional<LRESULT>();
  });
  // A message sent to the top-level window must reach the delegate, although no view exists.
  engine().SendWindowMessage(1, 0, 0);
  EXPECT_TRUE(seen);
}

TEST_F(PluginRegistrarTest, PluginsGoFirstHighestAddressFirstThenTheMessengerWithItsHandlers) {
  std::vector<std::string> events;
  FlutterDesktopPluginRegistrarRef handle = engine().CreateRegistrar();
  auto registrar = std::make_unique<PluginRegistrarWindows>(handle);
  BinaryMessenger* messenger = registrar->GetMessenger();
  std::shared_ptr<HandlerWitness> witness(new HandlerWitness{&events});
  messenger->SetMessageHandler("chan", [witness](const uint8_t*, size_t, BinaryReply) {});
  // After this reset, the lambda's copy is the only owner, so "handler" is recorded only when the
  // messenger destroys its handlers.
  witness.reset();

  std::vector<std::unique_ptr<WitnessPlugin>> plugins;
  for (const char* name : {"a", "b", "c"}) {
    plugins.push_back(std::make_unique<WitnessPlugin>(name, &events, registrar.get()));
  }
  std::vector<std::pair<const Plugin*, std::string>> by_address;
  for (size_t i = 0; i < plugins.size(); ++i) {
    // "abc"[i] is the letter of plugins[i]'s name, so each address is paired with the event its
    // destructor records.
    by_address.emplace_back(plugins[i].get(), std::string("plugin ") + "abc"[i]);
  }
  // Sorting through reverse iterators puts the highest address first, which is the order in which
  // the registrar is expected to destroy plugins.
  std::sort(by_address.rbegin(), by_address.rend());
  for (auto& plugin : plugins) registrar->AdoptPlugin(std::move(plugin));
  // Adopting plugins must not replace the messenger that holds the handler.
  EXPECT_EQ(registrar->GetMessenger(), messenger);
  engine().TakeCallLog();

  registrar.reset();

  std::vector<std::string> expected;
  for (const auto& entry : by_address) expected.push_back(entry.second);
  // The messenger and its handlers go only after every plugin, so "handler" comes last.
  expected.push_back("handler");
  EXPECT_EQ(events, expected);
  // Only what the plugins' destructors did reached the engine.
  std::vector<std::string> each_plugin = {
      "FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
      "FlutterDesktopMessengerSetCallback", "FlutterDesktopMessengerUnlock",
      "FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable"};
  std::vector<std::string> all_plugins;
  // One block per plugin, in the same order the plugins are destroyed; with three plugins, fifteen
  // calls.
  for (size_t i = 0; i < by_address.size(); ++i) {
    all_plugins.insert(all_plugins.end(), each_plugin.begin(), each_plugin.end());
  }
  EXPECT_EQ(engine().TakeCallLog(), all_plugins);
}

TEST_F(PluginRegistrarTest, ARegistrarWithoutPluginsGoesQuietly) {
  FlutterDesktopPluginRegistrarRef handle = engine().CreateRegistrar();
  auto registrar = std::make_unique<PluginRegistrarWindows>(handle);
  engine().TakeCallLog();
  registrar.reset();
  EXPECT_THAT(engine().TakeCallLog(), IsEmpty());
}

class PluginRegistrarManagerTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  // This is the process-wide instance, so entries left by one test remain for the rest of the
  // process.
  PluginRegistrarManager& manager() { return *PluginRegistrarManager::GetInstance(); }
};

TEST_F(PluginRegistrarManagerTest, OneRegistrarPerHandle) {
  FlutterDesktopPluginRegistrarRef first = engine().CreateRegistrar();
  FlutterDesktopPluginRegistrarRef second = engine().CreateRegistrar();
  engine().TakeCallLog();

  PluginRegistrarWindows* registrar = manager().GetRegistrar(first);
  std::vector<std::string> expected = kRegistrarQueries;
  expected.push_back("FlutterDesktopPluginRegistrarSetDestructionHandler");
  EXPECT_EQ(engine().TakeCallLog(), expected);
  EXPECT_TRUE(engine().HasDestructionHandler(first));

  // Again: a registrar is built and dropped at once, and the handler is set again.
  EXPECT_EQ(manager().GetRegistrar(first), registrar);
  // The repeat call logs the same sequence: the discarded candidate still makes its construction
  // queries, and the handler is set once more.
  EXPECT_EQ(engine().TakeCallLog(), expected);

  PluginRegistrarWindows* other = manager().GetRegistrar(second);
  EXPECT_NE(other, registrar);
  // Separate handles get separate registrars, each with its own messenger.
  EXPECT_NE(other->GetMessenger(), registrar->GetMessenger());
}

TEST_F(PluginRegistrarManagerTest, TheEnginesDestructionHandlerDestroysTheRegistrar) {
  std::vector<std::string> events;
  FlutterDesktopPluginRegistrarRef handle = engine().CreateRegistrar();
  PluginRegistrarWindows* registrar = manager().GetRegistrar(handle);
  registrar->AdoptPlugin(std::make_unique<WitnessPlugin>("only", &events, nullptr));
  engine().TakeCallLog();

  // The engine calls the destruction handler that GetRegistrar installed, which removes the entry
  // and destroys its plugin.
  engine().DestroyRegistrar(handle);
  EXPECT_THAT(events, ElementsAre("plugin only"));
  EXPECT_THAT(engine().TakeCallLog(), IsEmpty()) << "teardown must not call the engine";

  // The engine may hand out the same handle value again: it gets a fresh registrar.
  FlutterDesktopPluginRegistrarRef again = engine().CreateRegistrar({handle, true});
  ASSERT_EQ(again, handle);
  // The old entry was removed from the map, so this request inserts a new registrar instead of
  // finding a stale one.
  PluginRegistrarWindows* fresh = manager().GetRegistrar(again);
  fresh->AdoptPlugin(std::make_unique<WitnessPlugin>("fresh", &events, nullptr));
  engine().DestroyRegistrar(again);
  EXPECT_THAT(events, ElementsAre("plugin only", "plugin fresh"));
}

TEST_F(PluginRegistrarManagerTest, DestroyingOneRegistrarLeavesTheOthers) {
  std::vector<std::string> events;
  FlutterDesktopPluginRegistrarRef first = engine().CreateRegistrar();
  FlutterDesktopPluginRegistrarRef second = engine().CreateRegistrar();
  manager().GetRegistrar(first)->AdoptPlugin(
      std::make_unique<WitnessPlugin>("first", &events, nullptr));
  PluginRegistrarWindows* kept = manager().GetRegistrar(second);
  kept->AdoptPlugin(std::make_unique<WitnessPlugin>("second", &events, nullptr));

  engine().DestroyRegistrar(first);
  EXPECT_THAT(events, ElementsAre("plugin first"));
  // Removing the first handle's entry leaves the second handle's registrar in place at the same
  // address.
  EXPECT_EQ(manager().GetRegistrar(second), kept);
  engine().DestroyRegistrar(second);
  EXPECT_THAT(events, ElementsAre("plugin first", "plugin second"));
}

}  // namespace
}  // namespace flutter
