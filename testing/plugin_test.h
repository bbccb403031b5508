#ifndef VELMORAN_TESTING_PLUGIN_TEST_H_
#define VELMORAN_TESTING_PLUGIN_TEST_H_

// velmoran::testing: a GoogleTest fixture that drives a plugin in-process as the application
// does, through the engine's C interface served by the headless host. The test registers the
// plugin through its registration function, then calls its methods, listens to its event
// streams and sends it plain messages, one line each, and reads every answer decoded.
//
// Threads: the test's own thread is the engine's platform thread; every function here is called
// on it. The plugin may answer and send from any thread: what it sends from other threads is
// handed to the platform thread and arrives while the fixture runs the loop, which Call, Send,
// Listen, Cancel, WaitForEvents and WaitForFrame do while they wait, and engine().RunUntilIdle()
// does at once.
// The fixture waits for answers and events up to answer_timeout().

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "codec/encodable_value.h"
#include "engine/flutter_windows.h"
#include "host/headless_engine.h"
#include "readout/envelope.h"
#include "testing/headless_engine_test.h"

namespace flutter {

// Prints a value in GoogleTest's messages as velmoran-host prints it, with the 64-bit integers
// marked: null, true, 7 (32-bit), int64 7, 1.5, "text", int32[1, 2] (likewise uint8, int64,
// float32, float64), [..], {"key": value, ..}.
void PrintTo(const EncodableValue& value, std::ostream* out);

}  // namespace flutter

namespace velmoran_host {

// Prints a message the plugin sent in GoogleTest's messages as its channel and the envelope it
// holds, decoded (a message that holds none shows as its bytes in hex): on "channel": VALUE.
void PrintTo(const SentMessage& message, std::ostream* out);

}  // namespace velmoran_host

namespace velmoran_testing {

// A plugin library's registration function, e.g. VelmoranPluginRegisterWithRegistrar.
using PluginRegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef registrar);

// An answer or event as the application reads it (readout/envelope.h); it prints on one line in
// GoogleTest's messages.
using Envelope = velmoran::Envelope;

// A message the plugin sent to the application on one of its own channels, decoded: a method
// call made with MethodChannel::InvokeMethod, or a plain message of BasicMessageChannel::Send.
// The test answers it at most once, as the application would; one the plugin sent without
// waiting for an answer ignores the answer. Copies answer the same message.
class SentToApplication {
 public:
  SentToApplication(velmoran_host::SentMessage message, std::string method,
                    flutter::EncodableValue value);

  const std::string& channel() const { return message_.channel(); }
  // The method of a method call; empty for a plain message.
  const std::string& method() const { return method_; }
  // The arguments of a method call, or the plain message itself.
  const flutter::EncodableValue& value() const { return value_; }
  // Whether the plugin waits for an answer.
  bool expects_answer() const { return message_.expects_reply(); }

  // Answers a method call with the envelope (Envelope::NotImplemented() for not implemented).
  void Answer(const Envelope& answer) const;
  // Answers a plain message with a value.
  void Reply(const flutter::EncodableValue& reply) const;

 private:
  velmoran_host::SentMessage message_;
  std::string method_;
  flutter::EncodableValue value_;
};

// A plugin registered on a registrar of the headless engine, and the application's side of its
// channels. Misuse of the engine interface fails the test, as HeadlessEngineTest says; the
// engine's call log is engine().TakeCallLog().
//
//   class MyPluginTest : public velmoran_testing::PluginTest {
//    protected:
//     void SetUp() override { RegisterPlugin(MyPluginRegisterWithRegistrar); }
//   };
//   TEST_F(MyPluginTest, Answers) {
//     EXPECT_EQ(Call("my_plugin", "getAnswer"), Envelope::Success(EncodableValue(42)));
//   }
class PluginTest : public HeadlessEngineTest {
 protected:
  // Creates an engine registrar and registers the plugin on it through its registration
  // function, as the application does. Once per test; the plugin is destroyed with the
  // registrar at the end of the test.
  void RegisterPlugin(PluginRegisterFunction register_with_registrar);
  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }

  // Calls method with arguments on the method channel and waits for the answer.
  Envelope Call(const std::string& channel, const std::string& method,
                const flutter::EncodableValue& arguments = flutter::EncodableValue());
  // Starts and ends the stream of an event channel: "listen" and "cancel" calls.
  Envelope Listen(const std::string& channel,
                  const flutter::EncodableValue& arguments = flutter::EncodableValue());
  Envelope Cancel(const std::string& channel,
                  const flutter::EncodableValue& arguments = flutter::EncodableValue());
  // The events the plugin has sent on the channel and that were not taken yet, oldest first.
  std::vector<Envelope> TakeEvents(const std::string& channel);
  // Takes events until there are at least count, the stream has ended, or the time is up; then
  // returns them all.
  std::vector<Envelope> WaitForEvents(const std::string& channel, size_t count);
  // Sends a plain message of the standard message codec on the channel and returns the
  // answer, null for an empty one. Fails the test and returns null when nothing handles the
  // channel, no answer comes or it does not decode.
  flutter::EncodableValue Send(const std::string& channel, const flutter::EncodableValue& message);

  // Sends the application's top-level window one message, as the system does
  // (HeadlessEngine::SendWindowMessage): the plugin's window procedure delegates see it in the
  // order registered until one handles it. The handler's result, or nullopt when none did.
  std::optional<LRESULT> SendWindowMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

  // A frame of a texture as the engine copied it: width, height and the RGBA bytes.
  using TextureFrame = velmoran_host::TextureFrame;
  // Waits until the engine's raster thread has pulled the texture pulls times in all (once, by
  // default), running the loop meanwhile, and returns the last frame it copied. Fails the test
  // and returns an empty frame when that does not happen within answer_timeout(), or when the
  // pulls gave no frame.
  TextureFrame WaitForFrame(int64_t texture_id, int64_t pulls = 1);
  // The last frame the raster thread copied from the texture, if any.
  std::optional<TextureFrame> LastFrame(int64_t texture_id);

  // The method calls the plugin made on channel (MethodChannel::InvokeMethod) and that were not
  // taken yet, oldest first, each to be answered; a message there that is no method call fails
  // the test. WaitForMethodCalls takes them until there are at least count or the time is up.
  std::vector<SentToApplication> TakeMethodCalls(const std::string& channel);
  std::vector<SentToApplication> WaitForMethodCalls(const std::string& channel, size_t count);
  // The same for plain messages (BasicMessageChannel::Send); an empty one reads as null.
  std::vector<SentToApplication> TakeMessages(const std::string& channel);
  std::vector<SentToApplication> WaitForMessages(const std::string& channel, size_t count);

  // Runs the loop for duration and succeeds when no event arrived on channel meanwhile; the
  // failure lists what came (and takes it):
  //   EXPECT_TRUE(NoEventsFor("my_plugin/events", std::chrono::milliseconds(100)));
  ::testing::AssertionResult NoEventsFor(const std::string& channel,
                                         std::chrono::milliseconds duration);

  // How long Call, Send, WaitForFrame and the other waits wait; 5 seconds unless set.
  std::chrono::milliseconds answer_timeout() const { return answer_timeout_; }
  void set_answer_timeout(std::chrono::milliseconds timeout) { answer_timeout_ = timeout; }

 private:
  // Takes with take until there are at least count, done(taken) says no more will come, or the
  // time is up; returns everything taken.
  template <typename Item, typename Done>
  std::vector<Item> WaitFor(const std::string& channel, size_t count,
                            std::vector<Item> (PluginTest::*take)(const std::string&), Done done);

  // Delivers the bytes on the channel and waits for the response. False, with *fault telling
  // why, when nothing handles the channel or no response comes in time.
  bool Deliver(const std::string& channel, std::vector<uint8_t> message,
               std::vector<uint8_t>* response, Envelope* fault);

  FlutterDesktopPluginRegistrarRef registrar_ = nullptr;
  std::chrono::milliseconds answer_timeout_ = std::chrono::seconds(5);
};

}  // namespace velmoran_testing

#endif  // VELMORAN_TESTING_PLUGIN_TEST_H_
