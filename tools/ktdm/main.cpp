// ktdm: lists image-acquisition devices, shows and edits their component
// trees and captures images to files and video, through the device manager's
// public C interface.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/ktdm/commands.h"
#include "tools/ktdm/errors.h"
#include "tools/ktdm/exit_status.h"

namespace {

const char* const kDescription =
    "ktdm: list image-acquisition devices, show and edit their settings, capture images and video.";

const char* const kFooter =
    "SERIAL is a device's serial number; '*' stands for one character inside it and for any rest at its\n"
    "end (GS* matches every serial that starts with GS). Without SERIAL the only detected device is used.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 bad command line, 3 device not found, 4 device in use by\n"
    "another process. Errors are one line on stderr: the failing function, the error code's name and\n"
    "number, and the library's message.\n"
    "\n"
    "Environment: KTTORVEX_DURUVEZ_DATA_DIR selects the data directory (logs, stored settings);\n"
    "KTGORSE_DEVICE_COUNT the number of simulated cameras.\n";

void printError(const std::string& message) { std::cerr << "ktdm: " << message << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  // A full disk or a file-size limit must come back as a failed write that
  // the tool reports, not end the process.
  std::signal(SIGXFSZ, SIG_IGN);

  CLI::App app(kDescription, "ktdm");
  app.footer(kFooter);
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Print the help of every subcommand and exit");
  bool showVersion = false;
  app.add_flag("-V,--version", showVersion, "Print the versions of ktdm and its libraries and exit");

  ktdm::CommandContext context;
  ktdm::addListCommands(app, context);
  ktdm::addTreeCommands(app, context);
  ktdm::addCaptureCommand(app, context);

  // --version is answered before the subcommand is required.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version" || arg == "-V") {
      ktdm::printVersions();
      return ktdm::kExitOk;
    }
    if (arg.empty() || arg[0] != '-') break;
  }

  // CLI11 takes an unknown first word for a stray argument; name it as what
  // it is meant to be.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      known = known || sub->check_name(word);
    }
    if (!known) {
      printError("unknown subcommand '" + word + "' (see ktdm --help)");
      return ktdm::kExitUsage;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    printError(std::string(e.what()) + " (see ktdm --help)");
    return ktdm::kExitUsage;
  } catch (const ktdm::DmrError& e) {
    printError(e.what());
    return e.status();
  } catch (const ktdm::ToolError& e) {
    printError(e.what());
    return e.status();
  } catch (const std::exception& e) {
    printError(e.what());
    return ktdm::kExitFailure;
  }
  return context.status;
}
