#ifndef VELMORAN_CLI_TEXTURE_FRAMES_H_
#define VELMORAN_CLI_TEXTURE_FRAMES_H_

// What velmoran-host's texture command makes of a frame: its CRC-32 and a PNG file. Plain
// functions of their arguments; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "host/headless_engine.h"

namespace velmoran_host::cli {

// The CRC-32 of the bytes (the polynomial of zlib and PNG, 0xEDB88320 reflected).
uint32_t Crc32(const std::vector<uint8_t>& bytes);

// "WxH crc32 xxxxxxxx": the frame's size and the CRC-32 of its RGBA bytes, in lower-case hex.
std::string DescribeFrame(const TextureFrame& frame);

// The size a frame of width x height is shown at in at most max_width columns (0: no limit): the
// frame's own when it fits, else max_width wide with the height in proportion (at least 1).
struct ShownSize {
  size_t width = 0;
  size_t height = 0;
};
ShownSize FitWidth(size_t width, size_t height, size_t max_width);

// Appends the frame's RGBA bytes at the size given to out, nearest pixel first: the pixel (x, y)
// is the frame's (x * frame.width / size.width, y * frame.height / size.height), so every pixel
// sent is one of the frame's, exact. At the frame's own size this is a plain copy. size must be
// at most the frame's own.
void AppendPixelsAt(const TextureFrame& frame, ShownSize size, std::string* out);

// Writes the frame as an 8-bit RGBA PNG file at path. False, with a one-line reason, when the
// frame is empty or too large for the encoder, or the file cannot be written.
bool WritePngFile(const TextureFrame& frame, const std::string& path, std::string* error);

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_TEXTURE_FRAMES_H_
