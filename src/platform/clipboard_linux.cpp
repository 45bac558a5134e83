/*
 * Puts text on the clipboard through the window's writer if one is installed, otherwise by feeding
 * it to a command-line tool and waiting for that tool to exit. The installed writer is the only
 * shared state and is guarded by a mutex. Failures on both routes become CommandError with the
 * stage named in the text.
 */
#include "platform/clipboard.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/error.hpp"

extern char** environ;

namespace lumora::platform {
namespace {

std::mutex writer_mutex;
WindowClipboard window_writer;

std::string errno_text(int err) { return std::strerror(err); }

// Decodes a waitpid status: a tool that returned 1 gives "exit status: 1", one killed by SIGKILL
// gives "signal: 9".
std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("wait status: {}", status);
}

struct Tool {
  std::string_view name;
  std::vector<std::string> args;
};

Tool pick_tool() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no Wayland. The args repeat the tool's name because
  // they become its whole argv.
  if (wayland != nullptr && *wayland != '\0') return {"wl-copy", {"wl-copy"}};
  return {"xclip", {"xclip", "-selection", "clipboard", "-in"}};
}

// Both tools stay behind to serve the selection: with their output going to
// pipes of ours, their exit would never show as end of output.
void write_through_tool(const std::string& text) {
  const Tool tool = pick_tool();
  int sv[2];
  // A socket, not a pipe: a tool that dies early makes send fail with EPIPE
  // instead of raising SIGPIPE in this process.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throw CommandError(fmt::format("starting {}: {}", tool.name, errno_text(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 0 loses the close-on-exec flag, while both original socket ends
  // close at exec. The tool therefore holds no copy of our end, which would keep its input from
  // ending.
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  std::vector<std::string> args = tool.args;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawn_error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With our copy of the tool's end closed, a tool that dies leaves no reader, and send reports
  // it.
  close(sv[1]);
  if (spawn_error != 0) {
    close(sv[0]);
    throw CommandError(fmt::format("starting {}: {}", tool.name, errno_text(spawn_error)));
  }

  int write_error = 0;
  std::size_t sent = 0;
  // send may take only part: if 200 of 300 bytes go out, the next round sends 100 from offset 200.
  // Empty text skips the loop, and the tool sees its input end at once.
  while (sent < text.size()) {
    const ssize_t n = send(sv[0], text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_error = errno;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  close(sv[0]); // end of input

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw CommandError(fmt::format("waiting for {}: {}", tool.name, errno_text(errno)));
  }
  // Reported only after the wait, so a failed write leaves no zombie behind. It comes before the
  // exit status because it names the earlier failure.
  if (write_error != 0)
    throw CommandError(fmt::format("writing to {}: {}", tool.name, errno_text(write_error)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw CommandError(fmt::format("{} exited with {}", tool.name, status_text(status)));
}

} // namespace

void install_window_clipboard(WindowClipboard writer) {
  std::lock_guard lock(writer_mutex);
  window_writer = std::move(writer);
}

void write_clipboard_text(const std::string& text) {
  WindowClipboard writer;
  {
    std::lock_guard lock(writer_mutex);
    // The writer is copied and then called without the lock, so a slow one does not hold up
    // install_window_clipboard, and one that calls it does not deadlock.
    writer = window_writer;
  }
  if (!writer) {
    write_through_tool(text);
    return;
  }
  // A failing window writer is reported to the caller; the tool is not tried in its place.
  try {
    writer(text);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("clipboard task: {}", e.what()));
  }
}

} // namespace lumora::platform
