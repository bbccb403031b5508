#ifndef VELMORAN_CODEC_SERIALIZER_CODEC_REGISTRY_H_
#define VELMORAN_CODEC_SERIALIZER_CODEC_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "codec/standard_codec_serializer.h"

namespace flutter {
namespace internal {

// Keeps, for the whole process, one Codec per serializer, for codecs that exist only through
// their GetInstance: the plain pointers that channels and results keep to such a codec never
// dangle. Codec befriends this class, since its constructor (taking the serializer) is private.
template <typename Codec>
class SerializerCodecRegistry {
 public:
  // The codec for serializer, or for the default serializer when it is null. Made on the first
  // request for a serializer and never destroyed; safe to call from several threads at once.
  static const Codec& Get(const StandardCodecSerializer* serializer) {
    if (serializer == nullptr) serializer = &StandardCodecSerializer::GetInstance();
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::unique_ptr<Codec>& codec = registry.codecs[reinterpret_cast<uintptr_t>(serializer)];
    if (!codec) codec.reset(new Codec(serializer));
    return *codec;
  }

 private:
  // Created on first use and deliberately never destroyed, and neither is its mutex: codecs are
  // handed out as plain references, and code that runs during process exit (static
  // destructors, other threads still answering calls) must find them, and a registry it can
  // lock, still there.
  struct Registry {
    std::mutex mutex;
    std::map<uintptr_t, std::unique_ptr<Codec>> codecs;
  };

  static Registry& GetRegistry() {
    static Registry* const registry = new Registry();
    return *registry;
  }
};

}  // namespace internal
}  // namespace flutter

#endif  // VELMORAN_CODEC_SERIALIZER_CODEC_REGISTRY_H_
