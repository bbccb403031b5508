// A plugin library for the tests of velmoran-host that answers through the engine's C interface
// directly, so that it can give the answers that a well-made plugin never gives. Each channel
// has one behaviour:
//   "error"     an error envelope: code "E", message "M", details the list [7]
//   "empty"     a success envelope without a value
//   "typed"     a success envelope holding the 32-bit integer list [5]
//   "garbage"   bytes that are no response envelope (flag 2)
//   "twice"     a success envelope holding true, then the same again on the same handle
//   "silent"    no answer at all
//   "garbled-events"  a success envelope without a value, after sending on the same channel
//               bytes that are no envelope (flag 2), as an event channel's event would be sent
//   "late"      a success envelope holding true, from a thread of the plugin's own, a little
//               later
//   "off-thread"  a success envelope without a value, after sending the same on the channel
//               straight from another thread, past the platform thread

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "engine/flutter_windows.h"

#if defined(_WIN32)
#define MISBEHAVING_PLUGIN_EXPORT __declspec(dllexport)
#else
#define MISBEHAVING_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

struct Behaviour {
  const char* channel;
  const uint8_t* response;  // null: no answer
  size_t size;
  int times;
  const uint8_t* event;  // sent on the channel before answering; null: nothing
  size_t event_size;
};

const uint8_t kError[] = {0x01, 0x07, 0x01, 'E',  0x07, 0x01, 'M',
                          0x0c, 0x01, 0x03, 0x07, 0x00, 0x00, 0x00};
const uint8_t kEmpty[] = {0x00, 0x00};
const uint8_t kTyped[] = {0x00, 0x09, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00};
const uint8_t kGarbage[] = {0x02, 0x01};
const uint8_t kTrue[] = {0x00, 0x01};

const Behaviour kBehaviours[] = {
    {"error", kError, sizeof kError, 1, nullptr, 0},
    {"empty", kEmpty, sizeof kEmpty, 1, nullptr, 0},
    {"typed", kTyped, sizeof kTyped, 1, nullptr, 0},
    {"garbage", kGarbage, sizeof kGarbage, 1, nullptr, 0},
    {"twice", kTrue, sizeof kTrue, 2, nullptr, 0},
    {"silent", nullptr, 0, 0, nullptr, 0},
    {"garbled-events", kEmpty, sizeof kEmpty, 1, kGarbage, sizeof kGarbage},
};

void Respond(FlutterDesktopMessengerRef messenger,
             const FlutterDesktopMessageResponseHandle* handle, const uint8_t* response,
             size_t size) {
  FlutterDesktopMessengerLock(messenger);
  FlutterDesktopMessengerSendResponse(messenger, handle, response, size);
  FlutterDesktopMessengerUnlock(messenger);
}

// The thread that gives the late answer; joined when the registrar goes, before the library
// is unloaded.
std::thread late_answer;

void OnLateMessage(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                   void*) {
  if (late_answer.joinable()) late_answer.join();
  late_answer = std::thread([messenger, handle = message->response_handle] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Respond(messenger, handle, kTrue, sizeof kTrue);
  });
}

void OnOffThreadMessage(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                        void*) {
  std::thread([messenger, channel = message->channel] {
    FlutterDesktopMessengerSend(messenger, channel, kEmpty, sizeof kEmpty);
  }).join();
  Respond(messenger, message->response_handle, kEmpty, sizeof kEmpty);
}

void OnMessage(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
               void* user_data) {
  const Behaviour* behaviour = static_cast<const Behaviour*>(user_data);
  if (behaviour->event != nullptr) {
    FlutterDesktopMessengerSend(messenger, message->channel, behaviour->event,
                                behaviour->event_size);
  }
  // Responses are sent under the messenger lock, as the engine requires of every plugin.
  for (int i = 0; i < behaviour->times; ++i) {
    Respond(messenger, message->response_handle, behaviour->response, behaviour->size);
  }
}

}  // namespace

extern "C" MISBEHAVING_PLUGIN_EXPORT void VelmoranPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  FlutterDesktopMessengerRef messenger = FlutterDesktopPluginRegistrarGetMessenger(registrar);
  for (const Behaviour& behaviour : kBehaviours) {
    FlutterDesktopMessengerSetCallback(messenger, behaviour.channel, OnMessage,
                                       const_cast<Behaviour*>(&behaviour));
  }
  FlutterDesktopMessengerSetCallback(messenger, "late", OnLateMessage, nullptr);
  FlutterDesktopMessengerSetCallback(messenger, "off-thread", OnOffThreadMessage, nullptr);
  FlutterDesktopPluginRegistrarSetDestructionHandler(registrar,
                                                     [](FlutterDesktopPluginRegistrarRef) {
                                                       if (late_answer.joinable())
                                                         late_answer.join();
                                                     });
}
