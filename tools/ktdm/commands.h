// The subcommands of ktdm. Each add* function registers one subcommand (or a
// family of them) with the application; the subcommand's callback runs the
// command and leaves its exit status in `status`.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/ktdm/exit_status.h"

namespace ktdm {

struct CommandContext {
  int status = kExitOk;
};

void addListCommands(CLI::App& app, CommandContext& context);  // list, info
void addTreeCommands(CLI::App& app, CommandContext& context);  // tree, get, set, settings
void addCaptureCommand(CLI::App& app, CommandContext& context);

// Prints the versions of ktdm and of the libraries it uses.
void printVersions();

}  // namespace ktdm
