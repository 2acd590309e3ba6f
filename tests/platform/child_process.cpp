/*
 * Starts a program with pipes on its standard input and output and exchanges newline-ended lines
 * with it, plus a fork-only runner and a hex codec. The constructor forks and execs. send() writes
 * a whole line, and receive() buffers reads in pending_ until a newline arrives. finish() and
 * kill9() close the child's input and reap it through reap(), which the destructor also reaches.
 * The state shared between calls is the pid, the two pipe ends, pending_ and the reaped flag.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kt::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  // A child that was killed must not take the test with it when the test
  // still writes to it.
  signal(SIGPIPE, SIG_IGN);
  // in carries text to the child's stdin and out carries its stdout back; O_CLOEXEC closes the
  // originals at exec, while the dup2 copies on 0 and 1 do not carry the flag and survive.
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // argv is built before fork so the child allocates nothing; argStorage owns the strings, argv[0]
  // is the program itself and the list ends in nullptr.
  std::vector<std::string> argStorage;
  argStorage.push_back(program);
  argStorage.insert(argStorage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStorage) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; 127 becomes the exit status, and _exit skips the copied
    // parent's atexit handlers and stdio buffers.
    _exit(127);
  }
  // The parent drops the child's ends, so closing toChild_ gives the child EOF and reads on
  // fromChild_ return 0 once the child exits.
  close(in[0]);
  close(out[1]);
  // On fork failure everything is closed and pid_ stays -1, so started() is false.
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return;
  }
  pid_ = pid;
  toChild_ = in[1];
  fromChild_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) finish();
  if (fromChild_ >= 0) close(fromChild_);
}

std::string ChildProcess::call(const std::string& command) {
  if (!send(command)) return "<eof>";
  return receive();
}

bool ChildProcess::send(const std::string& command) {
  if (toChild_ < 0 || fromChild_ < 0) return false;
  const std::string line = command + "\n";
  size_t done = 0;
  while (done < line.size()) {
    // Loops over partial writes and retries on EINTR; with SIGPIPE ignored, writing to a dead
    // child fails here instead of killing the test.
    const ssize_t n = write(toChild_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ChildProcess::receive() {
  if (fromChild_ < 0) return "<eof>";
  for (;;) {
    // Buffered lines are returned before any new read: after reading "a\nb", "a" is returned and
    // "b" waits in pending_.
    const auto eol = pending_.find('\n');
    if (eol != std::string::npos) {
      std::string answer = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      return answer;
    }
    char buf[256];
    const ssize_t n = read(fromChild_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // On EOF or an error, any partial line stays in pending_.
    if (n <= 0) return "<eof>";
    pending_.append(buf, static_cast<size_t>(n));
  }
}

void ChildProcess::kill9() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  reap();
}

int ChildProcess::finish() {
  // -1 when the child was never started; otherwise reaping waits for the exit.
  if (pid_ <= 0) return -1;
  if (toChild_ >= 0) {
    close(toChild_);
    toChild_ = -1;
  }
  reap();
  // Exit code 3 gives 3; death by a signal gives -1.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::reap() {
  if (reaped_) return;
  if (toChild_ >= 0) {
    close(toChild_);
    toChild_ = -1;
  }
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

int runInForkedChild(const std::function<int()>& body) {
  // Flushes before fork so output still buffered is not written twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int result = body();
    std::fflush(nullptr);
    // Only the low 8 bits of body's result survive the exit, so 256 reads back as 0.
    _exit(result);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string toHex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    // Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
    text.push_back(kHex[c >> 4]);
    text.push_back(kHex[c & 0x0F]);
  }
  return text;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  // Reads pairs of digits, so "4142" gives "AB"; a trailing odd character is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

}  // namespace kt::test
