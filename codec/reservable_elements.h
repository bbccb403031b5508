#ifndef VELMORAN_CODEC_RESERVABLE_ELEMENTS_H_
#define VELMORAN_CODEC_RESERVABLE_ELEMENTS_H_

#include <cstdint>
#include <limits>

namespace velmoran {

// How many of a list's count elements a reader of the standard codec makes room for before it
// reads them; the one rule of every reader of lists, the decoder's and the typed reads'.
//
// Each element takes at least one byte of the message, so a list has room for no more elements
// than the bytes left to it: the bytes remaining less one for each value that the enclosing
// containers still expect after it (owed). And for each such byte at most memory_per_byte bytes
// of memory are set aside, the elements being element_size bytes each. So a well-formed list of
// elements no larger than that gets room for all of them at once; a hostile message whose
// nested lists each claim the whole rest of it gets room for no more elements, all lists
// together, than it has bytes; and larger elements are made room for as they are read, by what
// comes and not by what a count claims.
constexpr uint64_t ReservableElements(uint64_t count, uint64_t remaining, uint64_t owed,
                                      uint64_t element_size, uint64_t memory_per_byte) {
  const uint64_t room = remaining > owed ? remaining - owed : 0;
  uint64_t reservable = count < room ? count : room;
  if (element_size > memory_per_byte) {
    // The memory allowed for the room, in whole elements. The product is capped where it would
    // overflow, which only a message larger than any memory could make it.
    const uint64_t most =
        memory_per_byte == 0 ? 0 : std::numeric_limits<uint64_t>::max() / memory_per_byte;
    const uint64_t by_memory = (room < most ? room : most) * memory_per_byte / element_size;
    if (by_memory < reservable) reservable = by_memory;
  }
  return reservable;
}

}  // namespace velmoran

#endif  // VELMORAN_CODEC_RESERVABLE_ELEMENTS_H_
