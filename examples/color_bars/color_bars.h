#ifndef COLOR_BARS_H_
#define COLOR_BARS_H_

// The moving picture the plugin shows, and the thread that publishes it to a texture.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <velmoran/sdk.h>

namespace color_bars {

// Draws frame n of width x height into rgba, rows stride bytes apart: pixel (x, y) is
// R (x + n) % 256, G y % 256, B (4 n) % 256, A 255.
void DrawFrame(uint64_t n, size_t width, size_t height, uint8_t* rgba, size_t stride);

// A worker thread that publishes frame 0, 1, 2, ... to a texture, fps frames a second, until it
// is stopped. Start and stop on one thread; the texture may be published to by nobody else.
class BarsPlayer {
 public:
  BarsPlayer(std::shared_ptr<velmoran::FrameTexture> texture, size_t width, size_t height,
             int64_t fps);
  // Stops the thread and unregisters the texture.
  ~BarsPlayer();
  BarsPlayer(const BarsPlayer&) = delete;
  BarsPlayer& operator=(const BarsPlayer&) = delete;

  const velmoran::FrameTexture& texture() const { return *texture_; }

 private:
  void Run();

  std::shared_ptr<velmoran::FrameTexture> texture_;
  const size_t width_;
  const size_t height_;
  const int64_t fps_;
  std::mutex mutex_;
  std::condition_variable stop_asked_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace color_bars

#endif  // COLOR_BARS_H_
