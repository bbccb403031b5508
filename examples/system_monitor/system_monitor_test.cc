// The plugin driven as the application drives it, on velmoran's headless host: registered
// through its registration function, then called on its channel.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <testing/plugin_test.h>
#include <velmoran/sdk.h>

#include "system_monitor_plugin.h"

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using velmoran_testing::Envelope;

constexpr char kChannel[] = "system_monitor";

class SystemMonitorTest : public velmoran_testing::PluginTest {
 protected:
  void SetUp() override { RegisterPlugin(SystemMonitorPluginRegisterWithRegistrar); }
};

const EncodableValue* Find(const EncodableMap& map, const char* key) {
  auto found = map.find(EncodableValue(key));
  return found == map.end() ? nullptr : &found->second;
}

TEST_F(SystemMonitorTest, GetMemoryStatusAnswersTheSystemsFigures) {
  Envelope answer = Call(kChannel, "getMemoryStatus");
  ASSERT_EQ(answer.kind(), Envelope::Kind::kSuccess) << ::testing::PrintToString(answer);
  const auto* status = answer.value().GetIf<EncodableMap>();
  ASSERT_NE(status, nullptr) << ::testing::PrintToString(answer);
  EXPECT_EQ(status->size(), 3u) << ::testing::PrintToString(answer);

  // The application reads the byte counts as 64-bit integers and the load as a 32-bit one,
  // whatever their size.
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

TEST_F(SystemMonitorTest, ArgumentsAreIgnoredAndOtherMethodsAreNotImplemented) {
  EXPECT_EQ(Call(kChannel, "getMemoryStatus", EncodableValue("now")).kind(),
            Envelope::Kind::kSuccess);
  for (const char* method : {"getCpuLoad", "GetMemoryStatus", ""}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call(kChannel, method), Envelope::Empty());
  }
}

TEST_F(SystemMonitorTest, RegistrationSetsUpTheOneChannel) {
  EXPECT_EQ(engine().ChannelNames(registrar()), std::vector<std::string>{kChannel});
  EXPECT_TRUE(engine().TakeSentMessages().empty());
}

}  // namespace
