#ifndef VELMORAN_ENGINE_REGISTRAR_HANDLE_H_
#define VELMORAN_ENGINE_REGISTRAR_HANDLE_H_

/* The engine's handle of a plugin registrar, as a plugin's registration function takes it: a
   plugin's own header includes this and declares that function, and needs nothing else. The
   same declaration as in the engine's interface; C and C++. */
typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;

#endif /* VELMORAN_ENGINE_REGISTRAR_HANDLE_H_ */
