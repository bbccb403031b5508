#ifndef SYSTEM_MONITOR_PLUGIN_H_
#define SYSTEM_MONITOR_PLUGIN_H_

// The plugin library's one export, which the application calls when it registers its plugins.

#include <engine/registrar_handle.h>

#if defined(__cplusplus)
extern "C" {
#endif

// Registers the plugin with the engine registrar: from then on it answers the method channel
// "system_monitor", streams on the event channels "system_monitor/memory" and
// "system_monitor/system_events" and answers plain messages on "system_monitor/format_bytes".
// Called on the platform thread, once per registrar.
void SystemMonitorPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // SYSTEM_MONITOR_PLUGIN_H_
