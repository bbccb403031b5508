/*
 * Draws a moving test pattern and publishes it to a texture from a worker thread. The BarsPlayer
 * constructor starts Run, which fills the texture through Publish with DrawFrame, then waits on
 * stop_asked_ until the next frame time. The destructor sets stop_ under mutex_, wakes and joins
 * the thread, then unregisters the texture. Run also ends when Publish returns false.
 */
#include "color_bars.h"

#include <chrono>
#include <utility>

namespace color_bars {

void DrawFrame(uint64_t n, size_t width, size_t height, uint8_t* rgba, size_t stride) {
  const auto blue = static_cast<uint8_t>((4 * n) % 256);
  for (size_t y = 0; y < height; ++y) {
    uint8_t* pixel = rgba + y * stride;
    const auto green = static_cast<uint8_t>(y % 256);
    for (size_t x = 0; x < width; ++x, pixel += 4) {
      pixel[0] = static_cast<uint8_t>((x + n) % 256);
      pixel[1] = green;
      pixel[2] = blue;
      pixel[3] = 255;
    }
  }
}

BarsPlayer::BarsPlayer(std::shared_ptr<velmoran::FrameTexture> texture, size_t width, size_t height,
                       int64_t fps)
    : texture_(std::move(texture)), width_(width), height_(height), fps_(fps) {
  thread_ = std::thread([this] { Run(); });
}

BarsPlayer::~BarsPlayer() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  stop_asked_.notify_all();
  thread_.join();
  texture_->Unregister();
}

void BarsPlayer::Run() {
  using Clock = std::chrono::steady_clock;
  // For fps_ 30, the period is about 33 ms; next advances by whole periods, so a late frame shifts
  // no later deadline.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / fps_;
  Clock::time_point next = Clock::now();
  for (uint64_t n = 0;; ++n) {
    const bool published = texture_->Publish(width_, height_, [&](uint8_t* rgba, size_t stride) {
      DrawFrame(n, width_, height_, rgba, stride);
    });
    if (!published) return;  // unregistered, or the registrar is gone
    next += period;
    std::unique_lock<std::mutex> guard(mutex_);
    if (stop_asked_.wait_until(guard, next, [this] { return stop_; })) return;
  }
}

}  // namespace color_bars
