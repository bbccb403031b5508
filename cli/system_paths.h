#ifndef VELMORAN_CLI_SYSTEM_PATHS_H_
#define VELMORAN_CLI_SYSTEM_PATHS_H_

// What the tool asks the system about files and its own command line, all as UTF-8 text
// whatever the system's own encoding is.

#include <string>
#include <vector>

namespace velmoran_host::cli {

// Whether something exists at a UTF-8 path.
bool PathExists(const std::string& path);
// The UTF-8 path joined with a file name.
std::string JoinPath(const std::string& directory, const std::string& name);
// The UTF-8 path made absolute against the working directory (unchanged if that fails).
std::string AbsolutePath(const std::string& path);

// The directory of the running executable; argv0 is the fallback where the system cannot say.
std::string ExecutableDirectory(const char* argv0);

// The command-line arguments after the program name, in UTF-8. On Windows they are taken from
// the wide command line, since argv holds them in the ANSI code page.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

#if defined(_WIN32)
// UTF-8 to and from the UTF-16 of the Windows API.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text);
#endif

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_SYSTEM_PATHS_H_
