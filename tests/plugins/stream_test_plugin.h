#ifndef VELMORAN_TESTS_PLUGINS_STREAM_TEST_PLUGIN_H_
#define VELMORAN_TESTS_PLUGINS_STREAM_TEST_PLUGIN_H_

// A plugin library of the tests' own, for the event channel and the basic message channel: it
// is loaded at run time and registered through its own registration function, as an
// application loads any plugin. It offers
//
//   "velmoran_test/events"  an event channel of the standard method codec. listen's arguments
//                           may be a map that asks for what happens while listen is handled:
//                             "events": [..]   each value sent as an event, in order
//                             "error": [CODE, MESSAGE] or [CODE, MESSAGE, DETAILS]
//                                              then sent as an error event
//                             "end": true      then the end of the stream
//                             "refuse": [CODE, MESSAGE(, DETAILS)]
//                                              listen answered with this error instead; no
//                                              stream starts
//                             "workers": [THREADS, EVENTS]
//                                              then THREADS worker threads start, each sending
//                                              EVENTS events [WORKER, I] (I from 0) through the
//                                              one sink they share
//                           cancel's arguments may refuse likewise (after stopping the timer).
//   "velmoran_test/echo"    a basic message channel of the standard message codec that answers
//                           each message with the message itself.
//
// Every stream that starts hands its sink to the library's one timer, which lives for the
// process as a system timer does and which the test drives: each tick sends the next number
// (1, 2, ...) as an event. Like many published plugins, the timer keeps its sink until the
// stream is cancelled, so a tick after the registrar is gone shows what such a sink does then.
// The plugin removes its handlers in its destructor, as published plugins do.
//
// Everything here but the workers runs on the platform thread (the one that delivers messages);
// the functions below too. The workers belong to the process, like the timer: they go on after
// the stream or the registrar is gone, until they have sent all they were asked to, and only
// VelmoranStreamTestPluginJoinWorkers waits for them.

#include <cstdint>

#include "engine/flutter_windows.h"

#if defined(_WIN32)
#if defined(VELMORAN_BUILDING_STREAM_TEST_PLUGIN)
#define VELMORAN_STREAM_TEST_PLUGIN_EXPORT __declspec(dllexport)
#else
#define VELMORAN_STREAM_TEST_PLUGIN_EXPORT __declspec(dllimport)
#endif
#else
#define VELMORAN_STREAM_TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#if defined(__cplusplus)
extern "C" {
#endif

// Registers the plugin's channels on the registrar.
VELMORAN_STREAM_TEST_PLUGIN_EXPORT void VelmoranStreamTestPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

// One tick of the timer: the next number as an event on the sink the timer holds, if any.
VELMORAN_STREAM_TEST_PLUGIN_EXPORT void VelmoranStreamTestPluginTick(void);

// Ends the stream the timer serves, if any, through its sink's EndOfStream.
VELMORAN_STREAM_TEST_PLUGIN_EXPORT void VelmoranStreamTestPluginEndStream(void);

// Stops the timer: its sink is destroyed.
VELMORAN_STREAM_TEST_PLUGIN_EXPORT void VelmoranStreamTestPluginStopTimer(void);

// Waits for every worker started so far to finish, and forgets their sink.
VELMORAN_STREAM_TEST_PLUGIN_EXPORT void VelmoranStreamTestPluginJoinWorkers(void);

// How many events the workers have handed to their sink so far.
VELMORAN_STREAM_TEST_PLUGIN_EXPORT int64_t VelmoranStreamTestPluginWorkerEvents(void);

// How often the plugin's stream handler ran OnListen and OnCancel since the library was loaded.
VELMORAN_STREAM_TEST_PLUGIN_EXPORT void VelmoranStreamTestPluginGetCounts(int32_t* listens,
                                                                          int32_t* cancels);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // VELMORAN_TESTS_PLUGINS_STREAM_TEST_PLUGIN_H_
