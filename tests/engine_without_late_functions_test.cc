// A plugin built with velmoran loads into an engine from before the functions engines gained
// late (the graphics adapter, the view by id) and gets null from them. This test runs against
// such an engine: the headless host built without them, found first in the folder it runs from
// (Windows) or through the library path (elsewhere). Had the library imported either function,
// the test would not even start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/late_engine_functions.h"
#include "engine/plugin_registrar.h"
#include "testing/headless_engine_test.h"

namespace flutter {
namespace {

using EngineWithoutLateFunctionsTest = velmoran_testing::HeadlessEngineTest;

TEST_F(EngineWithoutLateFunctionsTest, TheLateFunctionsAreNotFound) {
  const velmoran::internal::LateEngineFunctions& functions =
      velmoran::internal::GetLateEngineFunctions();
  EXPECT_EQ(functions.view_get_graphics_adapter, nullptr);
  EXPECT_EQ(functions.registrar_get_view_by_id, nullptr);
}

TEST_F(EngineWithoutLateFunctionsTest, ViewsByIdAndAdaptersAreNullTheRestWorks) {
  auto* adapter = reinterpret_cast<IDXGIAdapter*>(uintptr_t{0x9000});
  FlutterDesktopViewRef with_adapter = engine().AddView(1, nullptr, adapter);
  PluginRegistrarWindows registrar(engine().CreateRegistrar());

  // The engine has views 0 and 1, but cannot be asked for them by id.
  EXPECT_EQ(registrar.GetViewById(0), nullptr);
  EXPECT_EQ(registrar.GetViewById(1), nullptr);
  FlutterView view(with_adapter);
  EXPECT_EQ(view.GetGraphicsAdapter(), nullptr);

  // What the engine had before still works: the view's window and the window's messages.
  EXPECT_NE(registrar.GetView()->GetNativeWindow(), nullptr);
  EXPECT_NE(view.GetNativeWindow(), nullptr);
  registrar.RegisterTopLevelWindowProcDelegate(
      [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        return static_cast<LRESULT>(message) + 1;
      });
  EXPECT_EQ(engine().SendWindowMessage(41, 0, 0), std::optional<LRESULT>(42));
}

}  // namespace
}  // namespace flutter
