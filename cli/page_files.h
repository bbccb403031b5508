#ifndef VELMORAN_CLI_PAGE_FILES_H_
#define VELMORAN_CLI_PAGE_FILES_H_

// The files of serve's page (cli/page/), built into the tool by cli/embed_page.cmake so that the
// server serves nothing from the disk.

#include <cstddef>

#include "cli/page_server.h"

namespace velmoran_host::cli {

extern const PageFile kPageFiles[];
extern const size_t kPageFileCount;

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_PAGE_FILES_H_
