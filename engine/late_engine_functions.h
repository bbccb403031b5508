#ifndef VELMORAN_ENGINE_LATE_ENGINE_FUNCTIONS_H_
#define VELMORAN_ENGINE_LATE_ENGINE_FUNCTIONS_H_

#include "engine/flutter_windows.h"

namespace velmoran::internal {

// The engine functions that engines gained late (engine/flutter_windows.h), as found at run
// time in the module that provides the engine's other functions; null where that module lacks
// one. A plugin never imports them, so that it still loads into an engine without them.
struct LateEngineFunctions {
  decltype(&FlutterDesktopViewGetGraphicsAdapter) view_get_graphics_adapter = nullptr;
  decltype(&FlutterDesktopPluginRegistrarGetViewById) registrar_get_view_by_id = nullptr;
};

// Looked up on first use, once per process (safely, also when several threads get there at
// once); any thread.
const LateEngineFunctions& GetLateEngineFunctions();

}  // namespace velmoran::internal

#endif  // VELMORAN_ENGINE_LATE_ENGINE_FUNCTIONS_H_
