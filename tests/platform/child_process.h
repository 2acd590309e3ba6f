// A child process driven over its standard input and output, for tests of
// behaviour shared between processes. The child reads one command a line and
// answers with one line; each exchange is a synchronisation point, so tests
// never need to sleep.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kt::test {

class ChildProcess {
 public:
  // Starts `program` with `args`. started() tells whether that worked.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  // Closes the child's input (a well-behaved child ends then) and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // Sends one command line and returns the answer line without its line end;
  // "<eof>" when the child ended or closed its output first.
  std::string call(const std::string& command);
  // The two halves of call(), so that a test can send one command to several
  // children before it collects their answers. send() is false when the
  // child cannot be reached.
  bool send(const std::string& command);
  std::string receive();

  // Kills the child with SIGKILL and waits until it is gone.
  void kill9();
  // Closes the child's input and waits for its exit; returns the exit status
  // (-1 when it did not exit normally).
  int finish();

 private:
  void reap();

  int pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;  // read but not yet returned
  bool reaped_ = false;
  int status_ = 0;
};

// Runs `body` in a forked copy of this process (no exec) and returns its
// result, the child's exit status (0..255); -1 when the child did not exit
// normally or could not be started.
int runInForkedChild(const std::function<int()>& body);

// Hex form of arbitrary bytes, so that any name survives a command line.
std::string toHex(const std::string& bytes);
std::string fromHex(const std::string& hex);

}  // namespace kt::test
