#include "engine/late_engine_functions.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velmoran::internal {

namespace {

#if defined(_WIN32)

// The module that provides the engine's functions: the one that holds
// FlutterDesktopPluginRegistrarGetView, which every registrar imports anyway. Its address, taken
// through the import, is the function's own in that module.
HMODULE EngineModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&FlutterDesktopPluginRegistrarGetView), &module);
  return module;
}

template <typename Function>
void Find(HMODULE module, const char* name, Function* function) {
  if (module == nullptr) return;
  // Through void (*)(), which converts to and from every function pointer type without a
  // warning.
  *function =
      reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

LateEngineFunctions LookUp() {
  LateEngineFunctions functions;
  HMODULE module = EngineModule();
  Find(module, "FlutterDesktopViewGetGraphicsAdapter", &functions.view_get_graphics_adapter);
  Find(module, "FlutterDesktopPluginRegistrarGetViewById", &functions.registrar_get_view_by_id);
  return functions;
}

#else

// The module that provides the engine's functions, found by the address of one every
// registrar uses anyway, and opened again without loading anything (and closed once looked
// up): the plugin may have been loaded with its own names kept local, so a search of the
// global names could miss it.
template <typename Function>
void Find(void* module, const char* name, Function* function) {
  if (module == nullptr) return;
  *function = reinterpret_cast<Function>(dlsym(module, name));
}

LateEngineFunctions LookUp() {
  LateEngineFunctions functions;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&FlutterDesktopPluginRegistrarGetView), &info) == 0 ||
      info.dli_fname == nullptr) {
    return functions;
  }
  void* module = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (module == nullptr) return functions;
  Find(module, "FlutterDesktopViewGetGraphicsAdapter", &functions.view_get_graphics_adapter);
  Find(module, "FlutterDesktopPluginRegistrarGetViewById", &functions.registrar_get_view_by_id);
  // The engine's module stays loaded: the plugin itself depends on it.
  dlclose(module);
  return functions;
}

#endif

}  // namespace

const LateEngineFunctions& GetLateEngineFunctions() {
  static const LateEngineFunctions functions = LookUp();
  return functions;
}

}  // namespace velmoran::internal
