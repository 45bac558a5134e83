#pragma once
// Child processes started without a shell: the program and each argument are
// passed as they are, so no file name is ever parsed by anything but the child.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace lumora::platform {

struct ChildOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // A child that writes more than this to either stream is stopped.
  std::size_t max_output = std::size_t(64) << 20;
};

// Variables set for a child on top of our own environment: (name, value).
using ChildEnvironment = std::vector<std::pair<std::string, std::string>>;

struct ChildResult {
  int exit_status = -1; // -1 when the child was ended by a signal
  bool timed_out = false;
  bool output_overflow = false;
  std::string out;
  std::string err;
};

// Runs the program to its end with standard input from /dev/null and both
// output streams collected. A child past its time limit or output limit is
// killed with its process group. The child inherits our environment with env
// in place of the variables of the same names. Throws std::system_error when
// it cannot start.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildOptions& options = {}, const ChildEnvironment& env = {});

// A long-lived child with its three standard streams connected to us
// (stdin is a socket, so writes to a dead child fail with EPIPE instead of a
// signal). It is killed when this process ends, however that happens.
struct PersistentChild {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Throws std::system_error when the program cannot start.
PersistentChild spawn_persistent_child(const std::filesystem::path& program,
                                       const std::vector<std::string>& args);

// Kills (SIGKILL) and reaps the child and closes our ends of its streams.
void end_persistent_child(PersistentChild& child);

} // namespace lumora::platform
