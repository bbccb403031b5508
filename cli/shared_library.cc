#include "cli/shared_library.h"

#include <string>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "cli/system_paths.h"

namespace velmoran_host::cli {

namespace {

#if defined(_WIN32)

std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? Utf8FromWide(buffer) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end with a line break, which would split the one-line report.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

#endif

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::Load(const std::string& given_path,
                                                   std::string* error) {
  // A bare file name would be searched for on the library path rather than taken from here.
  const std::string path = AbsolutePath(given_path);
#if defined(_WIN32)
  std::wstring wide_path = WideFromUtf8(path);
  HMODULE module = LoadLibraryW(wide_path.c_str());
  if (module == nullptr) {
    *error = SystemErrorText(GetLastError());
    return nullptr;
  }
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, wide_path.c_str(), &pinned);
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(module));
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown error";
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
#endif
}

SharedLibrary::~SharedLibrary() {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

void (*SharedLibrary::FindAddress(const char* name) const)() {
  void (*address)() = nullptr;
#if defined(_WIN32)
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle_), name);
#else
  void* symbol = dlsym(handle_, name);
#endif
  static_assert(sizeof symbol == sizeof address, "symbol addresses differ in size");
  std::memcpy(&address, &symbol, sizeof address);
  return address;
}

}  // namespace velmoran_host::cli
