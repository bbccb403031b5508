#ifndef VELMORAN_FUZZ_ENGINE_MISUSE_H_
#define VELMORAN_FUZZ_ENGINE_MISUSE_H_

// For the fuzz targets that drive the library through the headless host.

#include <cstdio>
#include <string>

#include "host/headless_engine.h"

namespace velmoran_fuzz {

// Makes every misuse of the engine interface that the host detects a crash, so that libFuzzer
// saves the input; the description goes to the real standard error first.
inline void TrapOnEngineMisuse() {
  velmoran_host::SetMisuseHandler([](const std::string& description) {
    std::fprintf(stderr, "engine misuse: %s\n", description.c_str());
    std::fflush(stderr);
    __builtin_trap();
  });
}

}  // namespace velmoran_fuzz

#endif  // VELMORAN_FUZZ_ENGINE_MISUSE_H_
