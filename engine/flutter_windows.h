#ifndef VELMORAN_ENGINE_FLUTTER_WINDOWS_H_
#define VELMORAN_ENGINE_FLUTTER_WINDOWS_H_

// The engine's C interface, as far as plugins use it: registrars, messengers, external
// textures, the application's top-level window and the engine's views. On Windows these functions
// come from flutter_windows.dll; elsewhere from the headless host, which implements the engine's
// side of every one of them. This header is the only place where the library meets the engine, and
// only engine/ and the host include it.
//
// Threads: the registrar functions, FlutterDesktopMessengerSetCallback, FlutterDesktopMessengerSend
// and FlutterDesktopMessengerSendWithReply are the platform thread's (the thread that runs the
// application window's message loop); message callbacks, replies and the registrar destruction
// handler run there too. FlutterDesktopMessengerSendResponse, the messenger's references, lock
// and availability, and the texture functions may be called from any thread. The top-level
// window's procedure delegates are registered, unregistered and called on the platform thread.
//
// Handles are opaque. Channel names are NUL-terminated. Byte runs are a pointer and a 64-bit
// size; the layouts below are pinned byte for byte, since the engine reads and writes them.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// The window types of the interface. On Windows they are the system's; elsewhere they are
// declared here with the sizes Windows gives them, so that the same code builds on every host:
// a window handle is a pointer to an opaque struct, WPARAM, LPARAM and LRESULT are
// pointer-sized, UINT is 32 bits. IDXGIAdapter is the Direct3D adapter the engine draws with,
// only ever passed through by pointer. On Windows this includes <windows.h> lean and without the
// min and max macros, unless the including code included it before.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
typedef struct IDXGIAdapter IDXGIAdapter;
#else
typedef struct HWND__* HWND;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef struct IDXGIAdapter IDXGIAdapter;
#endif

#if defined(VELMORAN_BUILDING_ENGINE)
#if defined(_WIN32)
#define VELMORAN_ENGINE_API __declspec(dllexport)
#else
#define VELMORAN_ENGINE_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32)
#define VELMORAN_ENGINE_API __declspec(dllimport)
#else
#define VELMORAN_ENGINE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;
typedef struct FlutterDesktopMessenger* FlutterDesktopMessengerRef;
typedef struct FlutterDesktopTextureRegistrar* FlutterDesktopTextureRegistrarRef;
typedef struct FlutterDesktopView* FlutterDesktopViewRef;
// Identifies the message a response answers. Valid until answered, or until the messenger
// stops being available.
typedef struct FlutterDesktopMessageResponseHandle FlutterDesktopMessageResponseHandle;

// A message delivered to a channel's callback. Only message, message_size and response_handle
// are read by plugins; the record is valid only during the callback.
typedef struct {
  size_t struct_size;
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  const FlutterDesktopMessageResponseHandle* response_handle;
} FlutterDesktopMessage;

// Called by the engine for each message on a channel, with the user data set for it.
typedef void (*FlutterDesktopMessageCallback)(FlutterDesktopMessengerRef messenger,
                                              const FlutterDesktopMessage* message,
                                              void* user_data);

// Called once with the answer to a message sent with FlutterDesktopMessengerSendWithReply.
typedef void (*FlutterDesktopBinaryReply)(const uint8_t* data, size_t data_size, void* user_data);

// Called when the engine destroys a registrar; nothing set up through it is called after this.
typedef void (*FlutterDesktopOnPluginRegistrarDestroyed)(FlutterDesktopPluginRegistrarRef);

// One frame of a pixel-buffer texture, as the texture's callback gives it to the engine: RGBA,
// 8 bits a channel, rows packed (width * 4 bytes each). The engine copies the buffer, then calls
// release_callback (if not null) with release_context, on its own thread; until then the record
// and the buffer must stay as they are.
typedef struct FlutterDesktopPixelBuffer {
  const uint8_t* buffer;
  size_t width;
  size_t height;
  void (*release_callback)(void* release_context);
  void* release_context;
} FlutterDesktopPixelBuffer;
// GPU surfaces are described in the engine's own formats; plugins hand the pointers through
// unread.
typedef struct FlutterDesktopGpuSurfaceDescriptor FlutterDesktopGpuSurfaceDescriptor;

typedef const FlutterDesktopPixelBuffer* (*FlutterDesktopPixelBufferTextureCallback)(
    size_t width, size_t height, void* user_data);
typedef const FlutterDesktopGpuSurfaceDescriptor* (*FlutterDesktopGpuSurfaceTextureCallback)(
    size_t width, size_t height, void* user_data);

// Called once when an unregistered texture is no longer used by the engine.
typedef void (*FlutterDesktopOnTextureUnregistered)(void* user_data);

typedef enum {
  kFlutterDesktopPixelBufferTexture = 0,
  kFlutterDesktopGpuSurfaceTexture = 1,
} FlutterDesktopTextureType;

typedef struct {
  FlutterDesktopPixelBufferTextureCallback callback;
  void* user_data;
} FlutterDesktopPixelBufferTextureConfig;

typedef struct {
  size_t struct_size;  // sizeof(FlutterDesktopGpuSurfaceTextureConfig): 32
  int32_t type;        // the surface type, in the engine's numbering
  FlutterDesktopGpuSurfaceTextureCallback callback;
  void* user_data;
} FlutterDesktopGpuSurfaceTextureConfig;

// An external texture to register: 40 bytes, zero-filled before use.
typedef struct {
  FlutterDesktopTextureType type;
  union {
    FlutterDesktopPixelBufferTextureConfig pixel_buffer_config;
    FlutterDesktopGpuSurfaceTextureConfig gpu_surface_config;
  };
} FlutterDesktopTextureInfo;

// Called by the engine for a message of the application's top-level window, before the
// window's own handling, with the user data it was registered with. Returns true, with *result
// set, when it handled the message: the engine then calls no further callback and answers the
// message with *result.
typedef bool (*FlutterDesktopWindowProcCallback)(HWND hwnd, UINT message, WPARAM wparam,
                                                 LPARAM lparam, void* user_data, LRESULT* result);

// Registrars. The handles returned stay valid as long as the registrar lives.
VELMORAN_ENGINE_API FlutterDesktopMessengerRef
FlutterDesktopPluginRegistrarGetMessenger(FlutterDesktopPluginRegistrarRef registrar);
VELMORAN_ENGINE_API FlutterDesktopTextureRegistrarRef
FlutterDesktopRegistrarGetTextureRegistrar(FlutterDesktopPluginRegistrarRef registrar);
VELMORAN_ENGINE_API FlutterDesktopViewRef
FlutterDesktopPluginRegistrarGetView(FlutterDesktopPluginRegistrarRef registrar);
VELMORAN_ENGINE_API void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopOnPluginRegistrarDestroyed callback);

// The top-level window's procedure delegates. The engine keeps them per engine, keyed by the
// callback's address, whichever registrar they came through: registering an address already
// registered replaces its user data (keeping its place), unregistering removes that address.
// For each message of the top-level window the engine calls them in the order they were
// registered and stops at the first that returns true. Platform thread only.
VELMORAN_ENGINE_API void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate,
    void* user_data);
VELMORAN_ENGINE_API void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate);

// Views. The window of a view is a child of the application's top-level window; null for a
// null view.
VELMORAN_ENGINE_API HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view);

// Functions that engines gained late. A plugin must not import them, or it would not load into
// an engine without them: it looks them up at run time in the module that provides the
// functions above, and does without them when they are missing.
//
// The adapter the engine draws the view with, or null.
VELMORAN_ENGINE_API IDXGIAdapter* FlutterDesktopViewGetGraphicsAdapter(FlutterDesktopViewRef view);
// The engine's view of that id (the implicit view has id 0), or null when the engine has no
// such view. Platform thread only.
VELMORAN_ENGINE_API FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetViewById(
    FlutterDesktopPluginRegistrarRef registrar, int64_t view_id);

// Messengers. A null callback and user data clear the channel; cleared ones are never used.
VELMORAN_ENGINE_API void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                                            const char* channel,
                                                            FlutterDesktopMessageCallback callback,
                                                            void* user_data);
VELMORAN_ENGINE_API bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                                     const char* channel, const uint8_t* message,
                                                     size_t message_size);
// True when the message was sent; the reply is then called exactly once, otherwise never.
VELMORAN_ENGINE_API bool FlutterDesktopMessengerSendWithReply(
    FlutterDesktopMessengerRef messenger, const char* channel, const uint8_t* message,
    size_t message_size, FlutterDesktopBinaryReply reply, void* user_data);
VELMORAN_ENGINE_API void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger, const FlutterDesktopMessageResponseHandle* handle,
    const uint8_t* data, size_t data_length);
// A held messenger stays usable until its last release; availability tells whether the engine
// still takes responses. Lock and unlock bracket a response so the engine cannot go away
// in between.
VELMORAN_ENGINE_API FlutterDesktopMessengerRef
FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef messenger);
VELMORAN_ENGINE_API void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger);
VELMORAN_ENGINE_API FlutterDesktopMessengerRef
FlutterDesktopMessengerLock(FlutterDesktopMessengerRef messenger);
VELMORAN_ENGINE_API void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger);
VELMORAN_ENGINE_API bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger);

// External textures.
VELMORAN_ENGINE_API int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar,
    const FlutterDesktopTextureInfo* texture_info);
VELMORAN_ENGINE_API bool FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id);
VELMORAN_ENGINE_API bool FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    FlutterDesktopOnTextureUnregistered callback, void* user_data);

#ifdef __cplusplus
}  // extern "C"

// The engine reads these records at fixed offsets.
static_assert(sizeof(void*) == 8 && sizeof(size_t) == 8, "the engine interface is 64-bit only");
static_assert(sizeof(HWND) == 8 && sizeof(UINT) == 4 && sizeof(WPARAM) == 8 &&
                  sizeof(LPARAM) == 8 && sizeof(LRESULT) == 8,
              "the Windows sizes");
static_assert(offsetof(FlutterDesktopMessage, message) == 16, "engine layout");
static_assert(offsetof(FlutterDesktopMessage, message_size) == 24, "engine layout");
static_assert(offsetof(FlutterDesktopMessage, response_handle) == 32, "engine layout");
static_assert(sizeof(FlutterDesktopTextureInfo) == 40, "engine layout");
static_assert(sizeof(FlutterDesktopTextureType) == 4, "engine layout");
static_assert(offsetof(FlutterDesktopTextureInfo, pixel_buffer_config) == 8, "engine layout");
static_assert(offsetof(FlutterDesktopTextureInfo, gpu_surface_config) == 8, "engine layout");
// Offsets within the 40-byte record: pixel buffer callback at 8 and user data at 16; surface
// record size at 8, surface type at 16, callback at 24, user data at 32.
static_assert(8 + offsetof(FlutterDesktopPixelBufferTextureConfig, callback) == 8, "engine layout");
static_assert(8 + offsetof(FlutterDesktopPixelBufferTextureConfig, user_data) == 16,
              "engine layout");
static_assert(8 + offsetof(FlutterDesktopGpuSurfaceTextureConfig, struct_size) == 8,
              "engine layout");
static_assert(8 + offsetof(FlutterDesktopGpuSurfaceTextureConfig, type) == 16, "engine layout");
static_assert(8 + offsetof(FlutterDesktopGpuSurfaceTextureConfig, callback) == 24, "engine layout");
static_assert(8 + offsetof(FlutterDesktopGpuSurfaceTextureConfig, user_data) == 32,
              "engine layout");
static_assert(sizeof(FlutterDesktopGpuSurfaceTextureConfig) == 32, "engine layout");
static_assert(offsetof(FlutterDesktopPixelBuffer, buffer) == 0, "engine layout");
static_assert(offsetof(FlutterDesktopPixelBuffer, width) == 8, "engine layout");
static_assert(offsetof(FlutterDesktopPixelBuffer, height) == 16, "engine layout");
static_assert(offsetof(FlutterDesktopPixelBuffer, release_callback) == 24, "engine layout");
static_assert(offsetof(FlutterDesktopPixelBuffer, release_context) == 32, "engine layout");
static_assert(sizeof(FlutterDesktopPixelBuffer) == 40, "engine layout");
#endif  // __cplusplus

#endif  // VELMORAN_ENGINE_FLUTTER_WINDOWS_H_
