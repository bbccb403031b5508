// The plugin driven as the application drives it, on velmoran's headless host: registered
// through its registration function, then called, listened to and sent to on its channels.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <testing/plugin_test.h>
#include <velmoran/sdk.h>

#include "system_monitor_plugin.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using velmoran_testing::Envelope;

constexpr char kChannel[] = "system_monitor";
constexpr char kMemoryChannel[] = "system_monitor/memory";
constexpr char kFormatBytesChannel[] = "system_monitor/format_bytes";

class SystemMonitorTest : public velmoran_testing::PluginTest {
 protected:
  void SetUp() override {
    RegisterPlugin(SystemMonitorPluginRegisterWithRegistrar);
    // Only so that a stream that stops fails a test instead of hanging it: on a busy machine an
    // event may take long to come, and no test here depends on how long.
    set_answer_timeout(std::chrono::minutes(1));
  }
};

EncodableValue IntervalArguments(EncodableValue interval) {
  return EncodableValue(EncodableMap{{EncodableValue("intervalMs"), interval}});
}

const EncodableValue* Find(const EncodableMap& map, const char* key) {
  auto found = map.find(EncodableValue(key));
  return found == map.end() ? nullptr : &found->second;
}

// A success carrying the memory map: the application reads the byte counts as 64-bit integers
// and the load as a 32-bit one, whatever their size, and the figures agree with each other.
void ExpectMemoryStatus(const Envelope& answer) {
  SCOPED_TRACE(::testing::PrintToString(answer));
  ASSERT_EQ(answer.kind(), Envelope::Kind::kSuccess);
  const auto* status = answer.value().GetIf<EncodableMap>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->size(), 3u);
  const EncodableValue* total = Find(*status, "totalBytes");
  const EncodableValue* available = Find(*status, "availableBytes");
  const EncodableValue* load = Find(*status, "loadPercent");
  ASSERT_TRUE(total && total->GetIf<int64_t>());
  ASSERT_TRUE(available && available->GetIf<int64_t>());
  ASSERT_TRUE(load && load->GetIf<int32_t>());
  EXPECT_GE(*total->GetIf<int64_t>(), int64_t{1} << 24) << "every machine has 16 MiB";
  EXPECT_GE(*available->GetIf<int64_t>(), 0);
  EXPECT_LE(*available->GetIf<int64_t>(), *total->GetIf<int64_t>());
  EXPECT_GE(*load->GetIf<int32_t>(), 0);
  EXPECT_LE(*load->GetIf<int32_t>(), 100);
}

TEST_F(SystemMonitorTest, GetMemoryStatusAnswersTheSystemsFigures) {
  ExpectMemoryStatus(Call(kChannel, "getMemoryStatus"));
}

TEST_F(SystemMonitorTest, ArgumentsAreIgnoredAndOtherMethodsAreNotImplemented) {
  EXPECT_EQ(Call(kChannel, "getMemoryStatus", EncodableValue("now")).kind(),
            Envelope::Kind::kSuccess);
  for (const char* method : {"getCpuLoad", "GetMemoryStatus", ""}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call(kChannel, method), Envelope::NotImplemented());
  }
}

TEST_F(SystemMonitorTest, RegistrationSetsUpItsFourChannels) {
  EXPECT_EQ(engine().ChannelNames(registrar()),
            (std::vector<std::string>{kChannel, kFormatBytesChannel, kMemoryChannel,
                                      "system_monitor/system_events"}));
  EXPECT_TRUE(engine().TakeSentMessages().empty());
}

TEST_F(SystemMonitorTest, ListenSendsTheMemoryStatusEveryInterval) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Listen(kMemoryChannel, IntervalArguments(EncodableValue(10))), Envelope::Success());
  std::vector<Envelope> events = WaitForEvents(kMemoryChannel, 3);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_GE(events.size(), 3u);
  for (const Envelope& event : events) ExpectMemoryStatus(event);
  // The first at once, then one every 10 ms: three take 20 ms at least.
  EXPECT_GE(elapsed, std::chrono::milliseconds(20));
  EXPECT_EQ(Cancel(kMemoryChannel), Envelope::Success());
}

TEST_F(SystemMonitorTest, ListenWithoutArgumentsSendsOnceASecond) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Listen(kMemoryChannel), Envelope::Success());
  std::vector<Envelope> events = WaitForEvents(kMemoryChannel, 2);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_GE(events.size(), 2u);
  for (const Envelope& event : events) ExpectMemoryStatus(event);
  // The first at once, the second a second later: never sooner, however fast the machine.
  EXPECT_GE(elapsed, std::chrono::seconds(1));
}

TEST_F(SystemMonitorTest, ListenRefusesArgumentsItCannotKeep) {
  const std::string interval = "intervalMs: expected an integer from 10 to 86400000, got ";
  const std::string arguments = "arguments: expected null or a map, got ";
  const struct {
    const char* name;
    EncodableValue arguments;
    std::string message;
  } cases[] = {
      {"below 10", IntervalArguments(EncodableValue(9)), interval + "the integer 9"},
      {"zero", IntervalArguments(EncodableValue(0)), interval + "the integer 0"},
      {"negative", IntervalArguments(EncodableValue(-1000)), interval + "the integer -1000"},
      {"64-bit negative", IntervalArguments(EncodableValue(int64_t{-1})),
       interval + "the integer -1"},
      {"beyond a day", IntervalArguments(EncodableValue(86400001)),
       interval + "the integer 86400001"},
      {"64-bit", IntervalArguments(EncodableValue(int64_t{1} << 40)),
       interval + "the integer 1099511627776"},
      {"64-bit max", IntervalArguments(EncodableValue(INT64_MAX)),
       interval + "the integer 9223372036854775807"},
      {"a double", IntervalArguments(EncodableValue(100.0)), interval + "the double 100.0"},
      {"a fraction", IntervalArguments(EncodableValue(12.5)), interval + "the double 12.5"},
      {"a bool", IntervalArguments(EncodableValue(true)), interval + "true"},
      {"a string", IntervalArguments(EncodableValue("100")), interval + "the string \"100\""},
      {"not a map", EncodableValue(100), arguments + "the integer 100"},
      {"a list", EncodableValue(EncodableList{EncodableValue(100)}),
       arguments + "a list of 1 value"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(Listen(kMemoryChannel, test.arguments),
              Envelope::Error("bad_arguments", test.message, EncodableValue()));
    EXPECT_EQ(Cancel(kMemoryChannel),
              Envelope::Error("error", "No active stream to cancel", EncodableValue()))
        << "a refused listen starts no stream";
    engine().RunUntilIdle();
    EXPECT_TRUE(TakeEvents(kMemoryChannel).empty());
  }
}

TEST_F(SystemMonitorTest, ListenTakesTheIntervalsItCanKeep) {
  const struct {
    const char* name;
    EncodableValue arguments;
  } cases[] = {
      {"10 ms", IntervalArguments(EncodableValue(10))},
      {"64-bit 10 ms", IntervalArguments(EncodableValue(int64_t{10}))},
      {"a day", IntervalArguments(EncodableValue(86400000))},
      {"a map without intervalMs", EncodableValue(EncodableMap{})},
      {"intervalMs null", IntervalArguments(EncodableValue())},
      {"other keys", EncodableValue(EncodableMap{{EncodableValue("x"), EncodableValue(5)}})},
      {"null", EncodableValue()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(Listen(kMemoryChannel, test.arguments), Envelope::Success());
    std::vector<Envelope> events = WaitForEvents(kMemoryChannel, 1);
    ASSERT_FALSE(events.empty()) << "the first event comes at once";
    ExpectMemoryStatus(events[0]);
    EXPECT_EQ(Cancel(kMemoryChannel), Envelope::Success());
  }
}

TEST_F(SystemMonitorTest, CancelStopsTheEventsAndAListenStartsThemAgain) {
  ASSERT_EQ(Listen(kMemoryChannel, IntervalArguments(EncodableValue(10))), Envelope::Success());
  ASSERT_GE(WaitForEvents(kMemoryChannel, 2).size(), 2u);
  EXPECT_EQ(Cancel(kMemoryChannel), Envelope::Success());
  TakeEvents(kMemoryChannel);
  // The cancel has ended the worker: whatever is still queued for the platform thread is all
  // there can be, and none of it goes out.
  engine().RunUntilIdle();
  EXPECT_TRUE(TakeEvents(kMemoryChannel).empty());
  EXPECT_EQ(Cancel(kMemoryChannel),
            Envelope::Error("error", "No active stream to cancel", EncodableValue()));

  ASSERT_EQ(Listen(kMemoryChannel, IntervalArguments(EncodableValue(10))), Envelope::Success());
  EXPECT_GE(WaitForEvents(kMemoryChannel, 2).size(), 2u);
}

TEST_F(SystemMonitorTest, ANewListenReplacesTheStream) {
  ASSERT_EQ(Listen(kMemoryChannel, IntervalArguments(EncodableValue(10))), Envelope::Success());
  ASSERT_FALSE(WaitForEvents(kMemoryChannel, 1).empty());
  // Now a day between events: the first at once, and no more from the old stream.
  ASSERT_EQ(Listen(kMemoryChannel, IntervalArguments(EncodableValue(86400000))),
            Envelope::Success());
  std::vector<Envelope> events = WaitForEvents(kMemoryChannel, 1);
  // The old worker has ended: anything of it still queued for the platform thread shows now.
  engine().RunUntilIdle();
  for (Envelope& event : TakeEvents(kMemoryChannel)) events.push_back(std::move(event));
  ASSERT_EQ(events.size(), 1u);
  ExpectMemoryStatus(events[0]);
}

TEST_F(SystemMonitorTest, FormatBytesAnswersCountsWithText) {
  const struct {
    EncodableValue message;
    EncodableValue answer;
  } cases[] = {
      {EncodableValue(0), EncodableValue("0 B")},
      {EncodableValue(512), EncodableValue("512 B")},
      {EncodableValue(1023), EncodableValue("1023 B")},
      {EncodableValue(1024), EncodableValue("1.0 KiB")},
      {EncodableValue(1536), EncodableValue("1.5 KiB")},
      {EncodableValue(1126), EncodableValue("1.1 KiB")},     // 1.0996 rounds up
      {EncodableValue(1075), EncodableValue("1.0 KiB")},     // 1.0498 rounds down
      {EncodableValue(1048575), EncodableValue("1.0 MiB")},  // not 1024.0 KiB
      {EncodableValue(int64_t{3} << 29), EncodableValue("1.5 GiB")},
      {EncodableValue(int64_t{16} << 30), EncodableValue("16.0 GiB")},
      {EncodableValue(int64_t{5} << 40), EncodableValue("5.0 TiB")},
      {EncodableValue(INT64_MAX), EncodableValue("8.0 EiB")},
      {EncodableValue(-1), EncodableValue()},
      {EncodableValue(1024.0), EncodableValue()},
      {EncodableValue("1024"), EncodableValue()},
      {EncodableValue(), EncodableValue()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.message));
    EXPECT_EQ(Send(kFormatBytesChannel, test.message), test.answer);
  }
}

}  // namespace
