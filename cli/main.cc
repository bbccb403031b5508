/*
 * Runs the tool through RunHostCommand with the arguments, a host environment built from argv[0]
 * and the standard streams.
 */
#include <iostream>

#include "cli/host_command.h"
#include "cli/system_paths.h"

int main(int argc, char** argv) {
  using namespace velmoran_host::cli;
  return RunHostCommand(CommandLineArguments(argc, argv),
                        DefaultHostEnvironment(argc > 0 ? argv[0] : nullptr), std::cin, std::cout,
                        std::cerr);
}
