#ifndef VELMORAN_ENGINE_HEADLESS_MESSAGE_LOOP_H_
#define VELMORAN_ENGINE_HEADLESS_MESSAGE_LOOP_H_

// Off Windows only: the headless host's stand-in for the window message loop of an
// application's platform thread. On Windows the library wakes the platform thread with a
// message-only window and a posted message, and the application's own loop runs the work; off
// Windows there is no such loop, so the host provides one and the library reaches it through
// these three functions, which the host library exports beside the engine's. A Windows build
// never declares nor imports them: a plugin DLL imports from the engine only what the real
// engine has.
//
// A waker plays the part of the message-only window: it belongs to the thread that created it,
// any thread may wake it (as it would post a message), and each wake runs its callback once on
// its own thread when that thread runs the host's loop (HeadlessEngine::RunUntilIdle and
// friends), in the order the wakes came.

#if !defined(_WIN32)

#include "engine/flutter_windows.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelmoranLoopWaker* VelmoranLoopWakerRef;

// Run on the waker's thread, once for each wake, with the user data given at creation.
typedef void (*VelmoranLoopCallback)(void* user_data);

// Creates a waker on the calling thread's loop; the calling thread is the one its callback
// runs on. Never null.
VELMORAN_ENGINE_API VelmoranLoopWakerRef VelmoranLoopCreateWaker(VelmoranLoopCallback callback,
                                                                 void* user_data);
// Any thread: queues one run of the waker's callback on its thread and returns at once, without
// waiting for the thread. False, with nothing queued, for a waker already destroyed.
VELMORAN_ENGINE_API bool VelmoranLoopWake(VelmoranLoopWakerRef waker);
// On the waker's thread: destroys the waker. Runs of its callback still queued are dropped,
// and later wakes of it return false.
VELMORAN_ENGINE_API void VelmoranLoopDestroyWaker(VelmoranLoopWakerRef waker);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // !defined(_WIN32)

#endif  // VELMORAN_ENGINE_HEADLESS_MESSAGE_LOOP_H_
