/*
 * Loads a shared library by absolute path, keeps it mapped for the rest of the process, looks up
 * its functions by name and lists the names of the functions it exports. On Windows the export
 * list is read from the loaded image in memory. On Linux it is read from the library's file on
 * disk through its ELF section headers, which is why the absolute path is kept beside the handle.
 * Load must succeed first, since the other methods work on the handle or path it stores.
 */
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
#if defined(__linux__)
#include <elf.h>
#include <link.h>

#include <fstream>
#endif

#include "cli/system_paths.h"

namespace velmoran_host::cli {

namespace {

#if defined(_WIN32)

// Turns a Windows error code into "error N: text". With FORMAT_MESSAGE_ALLOCATE_BUFFER the system
// allocates the text and stores its address through the pointer passed in, so the buffer must be
// released with LocalFree. A code the system has no text for gives just "error N".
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

#if defined(__linux__)

// Reads size bytes at offset of the file; false when the file is shorter.
bool ReadAt(std::ifstream& file, uint64_t offset, void* data, uint64_t size) {
  // If the file ends before offset plus size, gcount falls short of size, so the caller sees false
  // rather than a half-filled structure.
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
  return static_cast<uint64_t>(file.gcount()) == size;
}

// The defined global and weak functions of the file's dynamic symbol table (.dynsym), named by
// its string table. The library is of this process's own class and byte order, since it loaded.
bool ReadDynamicFunctions(const std::string& path, std::vector<std::string>* names,
                          std::string* error) {
  // The header is rejected when e_shentsize differs from this build's section header size, since
  // the section table is read below as an array of that structure.
  std::ifstream file(path, std::ios::binary);
  ElfW(Ehdr) header{};
  if (!file || !ReadAt(file, 0, &header, sizeof header) ||
      header.e_shentsize != sizeof(ElfW(Shdr))) {
    *error = "cannot read the ELF header of " + path;
    return false;
  }
  // There are e_shnum headers starting at e_shoff. With e_shnum of 0 the loop has nothing to scan
  // and the no-table error below is returned.
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!ReadAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)))) {
    *error = "cannot read the section headers of " + path;
    return false;
  }
  for (const ElfW(Shdr) & section : sections) {
    // A .dynsym section is used only if its entries have this build's symbol size and its sh_link,
    // the index of its string table, lies inside the section table.
    if (section.sh_type != SHT_DYNSYM || section.sh_entsize != sizeof(ElfW(Sym)) ||
        section.sh_link >= sections.size()) {
      continue;
    }
    const ElfW(Shdr)& strings_section = sections[section.sh_link];
    // The entry count comes from the section size. On a 64-bit build each symbol is 24 bytes, so a
    // 0x180-byte table holds 16 symbols.
    std::vector<ElfW(Sym)> symbols(section.sh_size / sizeof(ElfW(Sym)));
    std::string strings(strings_section.sh_size, '\0');
    if (!ReadAt(file, section.sh_offset, symbols.data(), symbols.size() * sizeof(ElfW(Sym))) ||
        !ReadAt(file, strings_section.sh_offset, strings.data(), strings.size())) {
      *error = "cannot read the dynamic symbols of " + path;
      return false;
    }
    for (const ElfW(Sym) & symbol : symbols) {
      // SHN_UNDEF entries are imports from other libraries and local symbols are not exported, so
      // only defined global and weak functions are kept. The st_name bound keeps the name offset
      // inside the string table.
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
          (binding != STB_GLOBAL && binding != STB_WEAK) || symbol.st_name >= strings.size()) {
        continue;
      }
      // The name runs from its offset to the next NUL in the string table. Names are appended, so
      // entries already in *names stay.
      names->push_back(strings.c_str() + symbol.st_name);
    }
    // Only the first usable dynamic symbol table is read.
    return true;
  }
  *error = path + " has no dynamic symbol table";
  return false;
}

#endif

}  // namespace

bool SharedLibrary::ExportedFunctionNames(std::vector<std::string>* names,
                                          std::string* error) const {
#if defined(_WIN32)
  // The loaded module is its PE image: the export directory lists the exported names.
  const auto* base = static_cast<const unsigned char*>(handle_);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // e_lfanew is the offset of the NT headers from the image base. Every address below is a
  // relative virtual address added to base.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // A module with no export directory exports nothing, so this returns true and leaves *names as
  // it was.
  if (directory.VirtualAddress == 0 || directory.Size == 0) return true;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  // AddressOfNames is an array of NumberOfNames RVAs, each pointing at a NUL-terminated name.
  // Functions exported only by ordinal have no entry here and are not listed.
  const auto* name_addresses = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    names->push_back(reinterpret_cast<const char*>(base + name_addresses[i]));
  }
  (void)error;
  return true;
#elif defined(__linux__)
  // Linux reads the file at path_, not the mapped image.
  return ReadDynamicFunctions(path_, names, error);
#else
  (void)names;
  *error = "the exports of a library cannot be listed on this system";
  return false;
#endif
}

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
  // Pinning keeps the module loaded until the process ends, even after FreeLibrary in the
  // destructor. The pinned handle itself is not needed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, wide_path.c_str(), &pinned);
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(module, path));
#else
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with dlerror's
  // reason instead of at a later call. RTLD_LOCAL keeps the library's symbols from resolving those
  // of libraries loaded later. RTLD_NODELETE keeps it mapped after dlclose.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    // dlerror returns null when no error is recorded, hence the fallback text.
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown error";
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, path));
#endif
}

SharedLibrary::~SharedLibrary() {
#if defined(_WIN32)
  // Gives back Load's reference. The pin or RTLD_NODELETE keeps the code mapped, so function
  // pointers taken from it stay callable.
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

void (*SharedLibrary::FindAddress(const char* name) const)() {
  void (*address)() = nullptr;
#if defined(_WIN32)
  // GetProcAddress and dlsym both yield null for a name the library does not export. The address
  // bits are copied unchanged into a plain function pointer type, which FindFunction then copies
  // into the caller's type.
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle_), name);
#else
  void* symbol = dlsym(handle_, name);
#endif
  static_assert(sizeof symbol == sizeof address, "symbol addresses differ in size");
  std::memcpy(&address, &symbol, sizeof address);
  return address;
}

}  // namespace velmoran_host::cli
