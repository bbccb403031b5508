// Linked into the Windows test programs and velmoran-host when they are built for the Windows
// test runs. When VELMORAN_STARTED_FILE names a file, the program creates it as it starts, before
// main, so that tools/wine-run can tell a program that Wine never started (no file) from one that
// started and then failed, which it never runs again.

#include <windows.h>

namespace {

struct CreateStartedFile {
  CreateStartedFile() {
    char path[1024];
    const DWORD length = GetEnvironmentVariableA("VELMORAN_STARTED_FILE", path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
    const HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

const CreateStartedFile create_started_file;

}  // namespace
