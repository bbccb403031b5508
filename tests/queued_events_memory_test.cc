// What events handed over by a worker thread cost in memory while they wait for the platform
// thread, and what is left once they have been sent: 100,000 events whose envelopes are 100
// bytes each, measured as the growth of the heap in use, by the allocator's own count: glibc's
// (which includes each block's bookkeeping), the sanitizers' where they replace it, and on
// Windows the C runtime's heap walked block by block.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channel/event_channel.h"
#include "channel/standard_method_codec.h"
#include "engine/binary_messenger_impl.h"
#include "engine/platform_task_runner.h"
#include "host/headless_engine.h"
#include "tests/sink_keeper.h"
#include "tests/stderr_capture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORAN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORAN_SANITIZED 1
#endif
#endif

#if defined(VELMORAN_SANITIZED)
// The sanitizers' runtimes count what they hand out; GCC installs no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace flutter {
namespace {

constexpr size_t kEvents = 100000;
constexpr size_t kEnvelopeBytes = 100;
// What the queue may cost beyond twice the envelopes: its own fixed parts and the heap's slack.
constexpr size_t kFixedBytes = 64 * 1024;

// The bytes the heap has handed out and not had back.
size_t HeapInUse() {
#if defined(VELMORAN_SANITIZED)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
  _HEAPINFO entry{};
  size_t used = 0;
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
#else
  return mallinfo2().uordblks;
#endif
}

// Makes HeapInUse count every thread's allocations: glibc counts only the arena of the calling
// thread, so every thread is given the one arena.
bool CountEveryThread() {
#if defined(VELMORAN_SANITIZED) || defined(_WIN32)
  return true;
#else
  return mallopt(M_ARENA_MAX, 1) == 1;
#endif
}

TEST(QueuedEventsMemoryTest, AQueuedEventCostsLessThanTwiceItsEnvelope) {
  // The worker's blocks are counted with the rest.
  ASSERT_TRUE(CountEveryThread());
  velmoran_host::HeadlessEngine engine;
  auto messenger = std::make_unique<BinaryMessengerImpl>(engine.messenger());
  const StandardMethodCodec& codec = StandardMethodCodec::GetInstance();
  std::unique_ptr<EventSink<>> sink;
  EventChannel<> channel(messenger.get(), "memory", &codec);
  channel.SetStreamHandler(
      std::make_unique<velmoran_testing::SinkKeeper<std::unique_ptr<EventSink<>>>>(&sink));
  engine.Deliver("memory", *codec.EncodeMethodCall(MethodCall<>("listen", nullptr)));
  ASSERT_NE(sink, nullptr);

  // A text of 97 bytes: its success envelope is the success byte, the type, the size and the
  // text.
  const EncodableValue event(std::string(kEnvelopeBytes - 3, 'x'));
  ASSERT_EQ(codec.EncodeSuccessEnvelope(&event)->size(), kEnvelopeBytes);

  const size_t before = HeapInUse();
  std::thread worker([&] {
    for (size_t i = 0; i < kEvents; ++i) sink->Success(event);
  });
  worker.join();
  const size_t cost = HeapInUse() - before;
  const double per_event = static_cast<double>(cost) / kEvents;
  std::printf(
      "%zu queued events of %zu bytes: %zu bytes of heap, %.1f bytes an event, %.2f times "
      "the envelopes\n",
      kEvents, kEnvelopeBytes, cost, per_event, per_event / kEnvelopeBytes);
  EXPECT_LE(cost, 2 * kEvents * kEnvelopeBytes + kFixedBytes);
  EXPECT_TRUE(engine.TakeSentMessages().empty()) << "nothing goes out before the loop runs";

  // All of it is given back when the messenger goes with the events still queued.
  std::vector<std::string> lines = velmoran_testing::StderrLinesOf([&] { messenger.reset(); });
  EXPECT_EQ(lines, std::vector<std::string>{"Dropped 100000 calls queued for the platform "
                                            "thread: the plugin registrar is gone."});
  EXPECT_LE(HeapInUse(), before + kFixedBytes);
  sink.reset();
}

// Counts its runs; carries its message as an event does.
class CountingMessageTask : public MessageTask {
 public:
  explicit CountingMessageTask(size_t* runs) : runs_(runs) {}
  void Run() override { ++*runs_; }

 private:
  size_t* runs_;
};

// A stream of the same size handed over while the platform thread runs its loop: the memory the
// hand-over used is given back, or kept for reuse within the fixed part, however many turns of
// the loop the stream took. (The runner by itself: the host's own records of what it was sent
// keep their capacity.)
TEST(QueuedEventsMemoryTest, AStreamRunAsItComesLeavesNothingBehind) {
  ASSERT_TRUE(CountEveryThread());
  velmoran_host::HeadlessEngine engine;
  std::shared_ptr<PlatformTaskRunner> runner = PlatformTaskRunner::CreateForCurrentThread();
  const std::vector<uint8_t> envelope(kEnvelopeBytes, 0x5a);

  const size_t before = HeapInUse();
  size_t runs = 0;
  std::thread worker([&] {
    for (size_t i = 0; i < kEvents; ++i) {
      runner->PostMessageTask<CountingMessageTask>(envelope.data(), envelope.size(), &runs);
    }
  });
  size_t turns = 0;
  EXPECT_TRUE(engine.RunUntil(
      [&] {
        ++turns;
        return runs == kEvents;
      },
      std::chrono::seconds(120)));
  worker.join();
  const size_t after = HeapInUse();
  std::printf("%zu tasks run as they came, in %zu turns of the loop: %zd bytes of heap kept\n",
              kEvents, turns, static_cast<ptrdiff_t>(after - before));
  EXPECT_LE(after, before + kFixedBytes);
  runner->Close();
}

}  // namespace
}  // namespace flutter
