// Runs the ktdm program as a child process, through pipes or on a
// pseudo-terminal, and collects what it prints.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ktdm_test {

struct Outcome {
  int status = -1;       // exit status, or 128 + signal
  std::string out;       // standard output (on a terminal: everything)
  std::string err;       // standard error
};

struct RunOptions {
  std::map<std::string, std::string> env;  // set in addition to the test's own environment
  std::string workDir;                     // empty: the test's own
  bool terminal = false;                   // run on a pseudo-terminal
  std::chrono::seconds timeout{60};
};

// Runs `ktdm args...` and waits for it.
Outcome runKtdm(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs a shell command line (bash -c) the same way.
Outcome runShell(const std::string& command, const RunOptions& options = {});

// A child left running: the test reads its output while it runs and stops it.
class RunningKtdm {
 public:
  RunningKtdm(const std::vector<std::string>& args, const RunOptions& options = {});
  ~RunningKtdm();
  RunningKtdm(const RunningKtdm&) = delete;
  RunningKtdm& operator=(const RunningKtdm&) = delete;

  // Reads output until standard error contains `text`; false on time-out or exit.
  bool waitForErr(const std::string& text, std::chrono::milliseconds timeout);
  void signal(int sig);
  Outcome wait(std::chrono::seconds timeout = std::chrono::seconds(60));

 private:
  void pump(int timeoutMs);
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  Outcome outcome_;
  bool done_ = false;
};

// The path of the ktdm program under test.
std::string ktdmProgram();

// A fresh folder below the test's temporary area, removed by the caller.
std::string makeScratchDir(const std::string& name);

}  // namespace ktdm_test
