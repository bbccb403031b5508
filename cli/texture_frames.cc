#include "cli/texture_frames.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// The encoder of Debian's libstb-dev, header-only so that the MinGW-w64 build has it too; the
// bytes come back through a callback, and the file is written here.
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "cli/system_paths.h"

namespace velmoran_host::cli {

namespace {

// Opens path, in UTF-8, for writing bytes.
std::FILE* OpenForWriting(const std::string& path) {
#if defined(_WIN32)
  return _wfopen(WideFromUtf8(path).c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

}  // namespace

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  static const auto* const table = [] {
    auto* entries = new uint32_t[256];
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string DescribeFrame(const TextureFrame& frame) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32(frame.pixels)));
  return std::to_string(frame.width) + "x" + std::to_string(frame.height) + " crc32 " + crc;
}

ShownSize FitWidth(size_t width, size_t height, size_t max_width) {
  if (max_width == 0 || width <= max_width || height == 0) return {width, height};
  // height * max_width / width < height, and height * max_width cannot overflow while both are
  // at most a frame's (the engine's frames are far below 2^32 pixels a side).
  return {max_width, std::max<size_t>(1, height * max_width / width)};
}

void AppendPixelsAt(const TextureFrame& frame, ShownSize size, std::string* out) {
  const auto* pixels = reinterpret_cast<const char*>(frame.pixels.data());
  if (size.width == frame.width && size.height == frame.height) {
    out->append(pixels, frame.pixels.size());
    return;
  }
  const size_t start = out->size();
  out->resize(start + size.width * size.height * 4);
  char* to = &(*out)[start];
  for (size_t y = 0; y < size.height; ++y) {
    const char* row = pixels + (y * frame.height / size.height) * frame.width * 4;
    for (size_t x = 0; x < size.width; ++x, to += 4) {
      std::memcpy(to, row + (x * frame.width / size.width) * 4, 4);
    }
  }
}

bool WritePngFile(const TextureFrame& frame, const std::string& path, std::string* error) {
  if (frame.width == 0 || frame.height == 0) {
    *error = "the frame is empty (" + std::to_string(frame.width) + "x" +
             std::to_string(frame.height) + "), no picture to write";
    return false;
  }
  // The encoder takes int sizes and row strides.
  if (frame.width > INT_MAX / 4 || frame.height > INT_MAX / frame.width / 4) {
    *error = "the frame is too large for a PNG file";
    return false;
  }
  std::vector<uint8_t> png;
  const int written = stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        static_cast<std::vector<uint8_t>*>(context)->insert(
            static_cast<std::vector<uint8_t>*>(context)->end(), bytes, bytes + size);
      },
      &png, static_cast<int>(frame.width), static_cast<int>(frame.height), 4, frame.pixels.data(),
      static_cast<int>(frame.width * 4));
  if (written == 0) {
    *error = "the PNG encoder failed";
    return false;
  }
  std::FILE* file = OpenForWriting(path);
  if (file == nullptr) {
    *error = "cannot write " + path;
    return false;
  }
  const bool complete = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  if (std::fclose(file) != 0 || !complete) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace velmoran_host::cli
