// The engine's raster thread as the host plays it: pulls of pixel-buffer textures and the
// completions of unregistrations, one after another on a thread of the engine's own.

#include <algorithm>
#include <limits>
#include <utility>

#include "host/engine_objects.h"

namespace velmoran_host {
namespace internal {

namespace {

// The bytes a frame of width x height takes, or nothing when that does not fit in memory.
std::optional<size_t> FrameBytes(size_t width, size_t height) {
  // Makes sure width * height * 4 cannot overflow. For example, width kMax / 2 and height 3 give
  // (kMax / 4) / width == 0, and 3 > 0, so there is no size. A width of 0 skips the division and
  // gives 0 bytes.
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  if (width != 0 && height > kMax / 4 / width) return std::nullopt;
  return width * height * 4;
}

}  // namespace

TexturePuller::TexturePuller(EngineState& engine) : engine_(engine) {}

TexturePuller::~TexturePuller() = default;

void TexturePuller::StartLocked() {
  // The thread starts with the first work queued and never restarts once Stop has begun. A request
  // made after that stays queued.
  if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { Run(); });
}

void TexturePuller::RequestPull(FlutterDesktopTextureRegistrar* texture_registrar,
                                int64_t texture_id) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const TextureKey key(texture_registrar, texture_id);
    // A texture already waiting in pulls_ is not queued twice, so marks made before its pull is
    // taken become one pull. A pull already taken into taken_pulls_ no longer blocks a new one.
    if (std::find(pulls_.begin(), pulls_.end(), key) != pulls_.end()) return;
    pulls_.push_back(key);
    // queued_ and done_ count every pull and completion ever queued or finished. Flush compares
    // them.
    ++queued_;
    StartLocked();
  }
  changed_.notify_all();
}

void TexturePuller::QueueCompletion(const PendingCompletion& completion) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    completions_.push_back(completion);
    ++queued_;
    StartLocked();
  }
  changed_.notify_all();
}

size_t TexturePuller::Flush() {
  std::unique_lock<std::mutex> guard(mutex_);
  // Only work queued before this call is waited for. Work queued meanwhile can't keep Flush
  // waiting forever.
  const uint64_t target = queued_;
  changed_.wait(guard, [&] { return done_ >= target; });
  // Returns the completions run since the last Flush and starts the count again from zero.
  return std::exchange(completions_since_flush_, 0);
}

void TexturePuller::Stop() {
  // Runs everything already queued before the thread is told to stop.
  Flush();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TexturePuller::Run() {
  std::unique_lock<std::mutex> guard(mutex_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !pulls_.empty() || !completions_.empty(); });
    // The thread ends only when stopping_ is set and both queues are empty.
    if (pulls_.empty() && completions_.empty()) return;
    // Swapping takes the whole batch under the lock and leaves empty queues for new requests. The
    // batch then runs unlocked, so RequestPull and QueueCompletion never wait for a pull.
    taken_pulls_.swap(pulls_);
    taken_completions_.swap(completions_);
    guard.unlock();
    // A pull taken here is of a texture registered when it was asked for; one unregistered
    // since is skipped, and its completion, taken now or later, comes after.
    for (const TextureKey& key : taken_pulls_) Pull(key.first, key.second);
    // Completions run after the pulls of their batch.
    for (const PendingCompletion& completion : taken_completions_) {
      completion.callback(completion.user_data);
    }
    guard.lock();
    completions_since_flush_ += taken_completions_.size();
    // These are counted only after the batch has run, so a Flush returns after its callbacks have
    // finished, not merely after they were taken.
    done_ += taken_pulls_.size() + taken_completions_.size();
    taken_pulls_.clear();
    taken_completions_.clear();
    changed_.notify_all();
  }
}

void TexturePuller::Pull(FlutterDesktopTextureRegistrar* texture_registrar, int64_t texture_id) {
  // The registrar outlives the work queued for it: DestroyRegistrar flushes first.
  FlutterDesktopPixelBufferTextureConfig config{};
  size_t width = 0;
  size_t height = 0;
  {
    std::lock_guard<std::mutex> guard(engine_.mutex);
    auto found = texture_registrar->textures.find(texture_id);
    if (found == texture_registrar->textures.end() ||
        found->second.type != kFlutterDesktopPixelBufferTexture) {
      return;
    }
    config = found->second.pixel_buffer_config;
    // The size asked for is that of the last frame copied, or 0 x 0 before any. operator[] creates
    // the entry on first use.
    const auto& last = texture_registrar->pulls[texture_id].last;
    if (last) {
      width = last->width;
      height = last->height;
    }
  }
  // The plugin's callback is called with neither lock held.
  const FlutterDesktopPixelBuffer* record =
      config.callback == nullptr ? nullptr : config.callback(width, height, config.user_data);
  bool copied = false;
  if (record != nullptr) {
    const std::optional<size_t> bytes = FrameBytes(record->width, record->height);
    if (!bytes) {
      ReportMisuse("pixel buffer of " + std::to_string(record->width) + " x " +
                   std::to_string(record->height) + " pixels, more than memory holds");
    } else if (record->buffer == nullptr && *bytes != 0) {
      ReportMisuse("pixel buffer without its buffer");
    } else {
      std::unique_lock<std::mutex> guard(mutex_);
      const bool hold = hold_ && hold_->first == texture_registrar && hold_->second == texture_id;
      // While the hold is armed for this texture, the frame is copied into held_ for
      // WaitForHeldPull. The pull then stops here, with mutex_ released by the wait, until
      // ReleaseHeldPull sets hold_released_.
      if (hold) {
        held_.emplace();
        held_->width = record->width;
        held_->height = record->height;
        held_->pixels.assign(record->buffer, record->buffer + *bytes);
        changed_.notify_all();
        changed_.wait(guard, [this] { return hold_released_; });
      }
      guard.unlock();
      // scratch_ is filled without mutex_ held, so a held pull's copy happens only after its
      // release.
      scratch_.width = record->width;
      scratch_.height = record->height;
      scratch_.pixels.assign(record->buffer, record->buffer + *bytes);
      if (hold) {
        guard.lock();
        // Hands the copied frame to ReleaseHeldPull and disarms the hold, so later pulls go
        // straight through.
        copied_after_hold_ = scratch_;
        hold_.reset();
        held_.reset();
        hold_released_ = false;
        guard.unlock();
        changed_.notify_all();
      }
      copied = true;
    }
    // The release comes after the copy, or after the report when nothing was copied.
    if (record->release_callback != nullptr) record->release_callback(record->release_context);
  }
  {
    std::lock_guard<std::mutex> guard(engine_.mutex);
    FlutterDesktopTextureRegistrar::Pulls& pulls = texture_registrar->pulls[texture_id];
    // Every pull of a registered pixel-buffer texture is counted, even one that copied nothing.
    // The stamp on the frame comes only with a copy.
    ++pulls.count;
    if (copied) {
      if (!pulls.last) pulls.last.emplace();
      // The swap moves the new frame into last. scratch_ gets back the old frame's buffers for the
      // next pull.
      std::swap(*pulls.last, scratch_);
      pulls.last->pull = pulls.count;
    }
  }
  engine_.pulled.notify_all();
  // The nudge makes a RunLoopOnce under way on the platform thread return, so a waiter there sees
  // the new count.
  engine_.platform_thread.Nudge();
}

void TexturePuller::HoldNextPull(const FlutterDesktopTextureRegistrar* texture_registrar,
                                 int64_t texture_id) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Arms the hold for one texture and clears any frame held before.
  hold_.emplace(texture_registrar, texture_id);
  held_.reset();
  hold_released_ = false;
}

std::optional<TextureFrame> TexturePuller::WaitForHeldPull(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mutex_);
  // Gives up after timeout when no pull reaches the hold. Otherwise it returns a copy of the held
  // frame and leaves the pull blocked.
  if (!changed_.wait_for(guard, timeout, [this] { return held_.has_value(); })) {
    return std::nullopt;
  }
  return held_;
}

std::optional<TextureFrame> TexturePuller::ReleaseHeldPull() {
  std::unique_lock<std::mutex> guard(mutex_);
  if (!held_) {
    hold_.reset();  // asked for and not reached: not held any more
    return std::nullopt;
  }
  // Lets the held pull go on, then waits until it has copied the frame again. That copy is what is
  // returned.
  hold_released_ = true;
  copied_after_hold_.reset();
  changed_.notify_all();
  changed_.wait(guard, [this] { return copied_after_hold_.has_value(); });
  std::optional<TextureFrame> copied = std::move(copied_after_hold_);
  copied_after_hold_.reset();
  return copied;
}

}  // namespace internal
}  // namespace velmoran_host
