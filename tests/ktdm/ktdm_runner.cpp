/*
 * Starts ktdm or a bash command as a child process and collects its output and exit status.
 * Without a terminal, stdout and stderr go through two non-blocking pipes polled until both reach
 * end of file. With a terminal, forkpty gives the child one pseudo-terminal, and everything it
 * writes lands in out. RunningKtdm lets a test read stderr while the child runs, send it a signal,
 * and then wait; if wait is never called, the destructor kills and reaps the child.
 */
#include "ktdm/ktdm_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace ktdm_test {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void execChild(const std::vector<std::string>& argv, const RunOptions& options) {
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
  // Exit status 126 reports a working directory that could not be entered, and 127 a program that
  // could not be executed.
  if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does no PATH search, so argv[0] must be a full path, as ktdmProgram and /bin/bash are.
  execv(args[0], args.data());
  _exit(127);
}

int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // A child killed by a signal reports 128 plus the signal number, the way shells do: SIGKILL (9)
  // gives 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

std::vector<std::string> ktdmArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ktdmProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Reads from `fd` into `into`; false at end of file.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // True when data arrived or nothing is ready yet; false at end of file and on other errors, such
  // as EIO from a terminal the child has closed.
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

Outcome runTerminal(const std::vector<std::string>& argv, const RunOptions& options) {
  int master = -1;
  struct winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  // The 40x120 window gives the child a terminal size for drawing its progress bar.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) execChild(argv, options);
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready > 0) {
      std::string chunk;
      const bool more = drain(master, chunk);  // EIO once the child has closed the terminal
      outcome.out += chunk;
      if (!more) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  close(master);
  outcome.status = decodeStatus(raw);
  return outcome;
}

}  // namespace

std::string ktdmProgram() { return KTDM_PROGRAM; }

std::string makeScratchDir(const std::string& name) {
  const char* base = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
  // The parent's own data-dir variable, if set, holds the scratch folders. Removing first clears
  // anything left by an earlier failed run of the same test.
  fs::path dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) / "scratch" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

RunningKtdm::RunningKtdm(const std::vector<std::string>& args, const RunOptions& options) {
  int out[2], err[2];
  // O_CLOEXEC keeps the read ends out of the executed program. dup2 does not copy the flag, so
  // stdout and stderr stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // Stdin comes from /dev/null, so the child never waits on the test's input.
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    execChild(ktdmArgv(args), options);
  }
  // The parent closes its write ends, so end of file arrives once the child and anything it
  // started close theirs.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  fcntl(outFd_, F_SETFL, O_NONBLOCK);
  fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

RunningKtdm::~RunningKtdm() {
  if (!done_) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void RunningKtdm::pump(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  // revents also covers hang-up, so a closed pipe reaches drain, returns false and is marked
  // closed with -1.
  if (fds[0].revents != 0 && !drain(outFd_, outcome_.out)) {
    close(outFd_);
    outFd_ = -1;
  }
  if (fds[1].revents != 0 && !drain(errFd_, outcome_.err)) {
    close(errFd_);
    errFd_ = -1;
  }
}

bool RunningKtdm::waitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (outcome_.err.find(text) == std::string::npos) {
    // Both pipes closed means the child has ended, so the text can no longer appear.
    if (std::chrono::steady_clock::now() > deadline || (outFd_ < 0 && errFd_ < 0)) return false;
    pump(50);
  }
  return true;
}

void RunningKtdm::signal(int sig) { kill(pid_, sig); }

Outcome RunningKtdm::wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (outFd_ >= 0 || errFd_ >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      break;
    }
    pump(100);
  }
  int raw = 0;
  waitpid(pid_, &raw, 0);
  // done_ tells the destructor that the child is already reaped.
  done_ = true;
  outcome_.status = decodeStatus(raw);
  return outcome_;
}

Outcome runKtdm(const std::vector<std::string>& args, const RunOptions& options) {
  if (options.terminal) return runTerminal(ktdmArgv(args), options);
  RunningKtdm child(args, options);
  return child.wait(options.timeout);
}

Outcome runShell(const std::string& command, const RunOptions& options) {
  const std::vector<std::string> argv{"/bin/bash", "-c", command};
  if (options.terminal) return runTerminal(argv, options);
  // The shell runs in place of ktdm: the same pipes and waiting.
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execChild(argv, options);
  }
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  bool outOpen = true, errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) > 0) {
      if (fds[0].revents != 0 && !drain(out[0], outcome.out)) outOpen = false;
      if (fds[1].revents != 0 && !drain(err[0], outcome.err)) errOpen = false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(out[0]);
  close(err[0]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  outcome.status = decodeStatus(raw);
  return outcome;
}

}  // namespace ktdm_test
