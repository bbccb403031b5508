#ifndef COLOR_BARS_PLUGIN_H_
#define COLOR_BARS_PLUGIN_H_

// The plugin library's one export, which the application calls when it registers its plugins.

#include <engine/registrar_handle.h>

#if defined(__cplusplus)
extern "C" {
#endif

// Registers the plugin with the engine registrar: from then on it answers the method channel
// "color_bars" (start, stop, stats). Called on the platform thread, once per registrar.
void ColorBarsPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // COLOR_BARS_PLUGIN_H_
