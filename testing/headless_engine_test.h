#ifndef VELMORAN_TESTING_HEADLESS_ENGINE_TEST_H_
#define VELMORAN_TESTING_HEADLESS_ENGINE_TEST_H_

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/headless_engine.h"

// Part of velmoran::testing. The fixture is used on the thread that runs the test, which creates
// the engine and so is its platform thread; misuse reports may come from any thread.

namespace velmoran_testing {

// What the standard library writes when an exception ends the process through std::terminate,
// for death tests: libstdc++ says "after throwing an instance of" or, when the process ends while
// the exception is still unwinding, "without an active exception". Other libraries write other
// texts, so elsewhere any death will do.
#if defined(__GLIBCXX__)
inline constexpr char kTerminatedByException[] = "terminate called";
#else
inline constexpr char kTerminatedByException[] = "";
#endif

// A headless engine whose misuse reports are collected instead of aborting, and checked to be
// none at the end of every test: a test passes only if the code under test used the engine
// interface correctly.
class HeadlessEngineTest : public ::testing::Test {
 protected:
  HeadlessEngineTest()
      : previous_handler_(velmoran_host::SetMisuseHandler([this](const std::string& what) {
          std::lock_guard<std::mutex> guard(misuse_mutex_);
          misuses_.push_back(what);
        })),
        engine_(std::make_unique<velmoran_host::HeadlessEngine>()) {}

  ~HeadlessEngineTest() override {
    engine_.reset();
    velmoran_host::SetMisuseHandler(previous_handler_);
    EXPECT_TRUE(misuses_.empty()) << "engine misuse: " << misuses_.front();
  }

  // Misuse reports so far, for tests that provoke one on purpose; clears them.
  std::vector<std::string> TakeMisuses() {
    std::lock_guard<std::mutex> guard(misuse_mutex_);
    std::vector<std::string> taken;
    taken.swap(misuses_);
    return taken;
  }

  velmoran_host::HeadlessEngine& engine() { return *engine_; }

 private:
  velmoran_host::MisuseHandler previous_handler_;
  std::mutex misuse_mutex_;
  std::vector<std::string> misuses_;

 protected:
  std::unique_ptr<velmoran_host::HeadlessEngine> engine_;
};

}  // namespace velmoran_testing

#endif  // VELMORAN_TESTING_HEADLESS_ENGINE_TEST_H_
