#ifndef VELMORAN_CLI_SHARED_LIBRARY_H_
#define VELMORAN_CLI_SHARED_LIBRARY_H_

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmoran_host::cli {

// A shared library loaded the way an application loads a plugin: LoadLibraryW on Windows,
// dlopen elsewhere. Paths are UTF-8.
//
// Destroying it gives back the reference taken by Load, but the library stays mapped until the
// process ends, as in an application, which never unloads its plugins. A plugin keeps
// process-wide objects (its registrar manager, its codec registry) for the life of the process,
// and a reply it handed to a thread of its own may still run its code after its registrar is
// gone; unmapping the library would strand the one and crash the other. Everything the library
// set up through the engine must still be torn down before the library is given back.
class SharedLibrary {
 public:
  // Loads the library at path, taken against the working directory even when it is a bare file
  // name. Null, with a one-line reason in *error, when the library cannot be loaded.
  static std::unique_ptr<SharedLibrary> Load(const std::string& path, std::string* error);

  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The names of the functions the library exports: from the export directory of the loaded
  // module on Windows, from the dynamic symbol table of the library's file on Linux (the defined
  // global and weak functions). False, with a one-line reason, where that cannot be read.
  bool ExportedFunctionNames(std::vector<std::string>* names, std::string* error) const;

  // The exported function of that name, or null.
  template <typename Function>
  Function FindFunction(const char* name) const {
    void (*address)() = FindAddress(name);
    Function function = nullptr;
    // Symbols come back as generic addresses; copying the bits is the one conversion to a
    // function pointer type that every compiler accepts without a warning.
    static_assert(sizeof function == sizeof address, "function pointers differ in size");
    std::memcpy(&function, &address, sizeof function);
    return function;
  }

 private:
  SharedLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void (*FindAddress(const char* name) const)();

  void* handle_;
  std::string path_;  // absolute
};

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_SHARED_LIBRARY_H_
