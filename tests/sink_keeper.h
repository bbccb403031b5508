#ifndef VELMORAN_TESTS_SINK_KEEPER_H_
#define VELMORAN_TESTS_SINK_KEEPER_H_

#include <memory>
#include <utility>

#include "channel/event_sink.h"
#include "channel/stream_handler.h"
#include "codec/encodable_value.h"

namespace velmoran_testing {

// A stream handler that gives the sink of each listen away to the test, as a plugin hands it to
// a worker thread, and does nothing on cancel. Holder is std::unique_ptr or std::shared_ptr of
// the sink; the test owns it.
template <typename Holder>
class SinkKeeper : public flutter::StreamHandler<> {
 public:
  explicit SinkKeeper(Holder* sink) : sink_(sink) {}

  std::unique_ptr<flutter::StreamHandlerError<>> OnListen(
      const flutter::EncodableValue*, std::unique_ptr<flutter::EventSink<>> events) override {
    *sink_ = std::move(events);
    return nullptr;
  }
  std::unique_ptr<flutter::StreamHandlerError<>> OnCancel(const flutter::EncodableValue*) override {
    return nullptr;
  }

 private:
  Holder* sink_;
};

}  // namespace velmoran_testing

#endif  // VELMORAN_TESTS_SINK_KEEPER_H_
