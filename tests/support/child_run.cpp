/*
 * Runs a test body in a forked child that reports over a pipe in text lines starting with BEGIN,
 * PROBLEM or DONE. run_in_child forks, hands the body a ChildReporter on the write end and parses
 * the lines on the parent's side into a ChildReport, which expect_no_failures turns into gtest
 * failures. mutate_bytes stands apart and makes damaged inputs for such bodies.
 */
#include "child_run.hpp"

#include <exception>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumora::testing {

void ChildReporter::say(const std::string& line) {
  // The line goes out at once, newline included, so no buffer in the child holds it back when the
  // child dies.
  const std::string l = line + "\n";
  (void)!::write(fd_, l.data(), l.size());
}

void ChildReporter::begin(const std::string& label) { say("BEGIN " + label); }

void ChildReporter::problem(const std::string& text) { say("PROBLEM " + text); }

void ChildReporter::run(const std::string& label, std::chrono::steady_clock::duration limit,
                        const std::function<void()>& body) {
  begin(label);
  const auto start = std::chrono::steady_clock::now();
  try {
    body();
  } catch (const std::exception& e) {
    problem(label + ": escaped " + e.what());
  }
  if (std::chrono::steady_clock::now() - start > limit) problem(label + ": too slow");
}

ChildReport run_in_child(const std::function<void(ChildReporter&)>& body,
                         std::chrono::milliseconds silence) {
  ChildReport report;
  int fds[2];
  if (::pipe(fds) != 0) {
    report.problems.push_back("pipe failed");
    return report;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    report.problems.push_back("fork failed");
    return report;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ChildReporter reporter(fds[1]);
    try {
      body(reporter);
    } catch (const std::exception& e) {
      reporter.problem(std::string("the run itself failed: ") + e.what());
      ::_exit(2);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::string done = "DONE " + std::to_string(usage.ru_maxrss) + "\n";
    (void)!::write(fds[1], done.data(), done.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // A read can end in the middle of a line; the tail waits here until its newline arrives.
  std::string buffer;
  bool done = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The wait starts anew for each chunk, so silence bounds the gap between writes and not the
    // whole run.
    if (::poll(&p, 1, static_cast<int>(silence.count())) == 0) {
      report.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    char chunk[4096];
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    // Zero means that no write end is open any more, which is why the parent closes its own copy
    // before the loop.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
      const std::string line = buffer.substr(0, nl);
      if (line.starts_with("BEGIN ")) {
        report.last = line.substr(6);
        ++report.begun;
      } else if (line.starts_with("PROBLEM ")) {
        report.problems.push_back(line.substr(8));
      } else if (line.starts_with("DONE ")) {
        done = true;
        report.max_rss_kib = std::stol(line.substr(5));
      }
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) report.signal = WTERMSIG(status);
  // The DONE line is needed too: a body that calls exit(0) itself does not count as finished.
  report.finished = done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return report;
}

void expect_no_failures(const ChildReport& report) {
  EXPECT_FALSE(report.timed_out) << "hang on " << report.last;
  // A hung child was killed by the parent, and its SIGKILL must not be reported again as a crash.
  if (!report.timed_out) {
    EXPECT_TRUE(report.finished) << "crash (signal " << report.signal << ") on " << report.last;
  }
  for (const auto& p : report.problems)
    ADD_FAILURE() << p;
}

std::vector<std::uint8_t> mutate_bytes(std::vector<std::uint8_t> bytes, std::mt19937& rng) {
  if (bytes.empty()) return bytes;
  static const std::uint8_t kSpecial[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
  const int edits = 1 + int(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const std::uint8_t v = rng() % 2 ? kSpecial[rng() % 6] : std::uint8_t(rng());
    bytes[rng() % bytes.size()] = v;
  }
  // The new length is below the old one, so a cut removes at least one byte and may leave none.
  if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
  return bytes;
}

} // namespace lumora::testing
