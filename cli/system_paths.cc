/*
 * Converts between UTF-8 text and the system's own forms of paths and command-line arguments, so
 * the rest of the tool handles only UTF-8 std::string values. Paths go through std::filesystem,
 * built from UTF-8 by PathFromUtf8, and come back out through u8string. On Windows, WideFromUtf8
 * and Utf8FromWide bridge the wide-character API calls.
 */
#include "cli/system_paths.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs what windows.h declares.
#include <shellapi.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace velmoran_host::cli {

namespace {

std::filesystem::path PathFromUtf8(const std::string& path) {
  // u8path reads the bytes as UTF-8, whatever the platform's narrow encoding is.
  return std::filesystem::u8path(path);
}

}  // namespace

#if defined(_WIN32)

std::wstring WideFromUtf8(const std::string& text) {
  // Empty input returns early because MultiByteToWideChar fails on a zero length. Otherwise the
  // first call sizes the result and the second fills it.
  if (text.empty()) return std::wstring();
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8FromWide(const wchar_t* text) {
  // With -1 the text is taken as NUL-terminated and the length counts that NUL: L"ab" gives 3, and
  // the string is filled and then cut to 2. A length of 1 or less means empty text or a failed
  // conversion.
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(length - 1));
  return narrow;
}

#endif

bool PathExists(const std::string& path) {
  std::error_code error;
  // The error_code overload does not throw, so a path that cannot be checked counts as missing.
  return std::filesystem::exists(PathFromUtf8(path), error);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  // If name is absolute, operator/ replaces the directory: on Linux, "plugins" joined with
  // "/lib/a.so" gives "/lib/a.so".
  return (PathFromUtf8(directory) / PathFromUtf8(name)).u8string();
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(path), error);
  return error ? path : absolute.u8string();
}

std::string ExecutableDirectory(const char* argv0) {
  std::filesystem::path executable;
#if defined(_WIN32)
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    // A length equal to the buffer size means the path was cut short, so the buffer doubles (260,
    // 520, ...) and the call repeats. A length of zero means failure and leaves the argv0
    // fallback.
    if (length < buffer.size()) {
      buffer.resize(length);
      executable = std::filesystem::path(buffer);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
#elif defined(__APPLE__)
  uint32_t size = 0;
  // The first call, with no buffer, fails and stores the needed size, NUL included. c_str then
  // drops that trailing NUL.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) == 0) {
    executable = std::filesystem::path(buffer.c_str());
  }
#elif defined(__linux__)
  std::error_code error;
  executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) executable.clear();
#endif
  if (executable.empty() && argv0 != nullptr) executable = PathFromUtf8(argv0);
  // The parent_path of a bare argv0 such as "tool" is empty, so the result can be an empty string.
  return executable.parent_path().u8string();
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
#if defined(_WIN32)
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    // Index 0 is the program name, and the array from CommandLineToArgvW is a single LocalFree
    // allocation. When the call returns null, argv is used instead.
    for (int i = 1; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    return arguments;
  }
#endif
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace velmoran_host::cli
