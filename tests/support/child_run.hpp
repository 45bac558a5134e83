#pragma once
// Hostile inputs run in a child process: the child names each input before it
// tries it and reports problems as they come, so a crash or a hang is reported
// with the input that caused it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace lumora::testing {

class ChildReporter {
public:
  explicit ChildReporter(int fd) : fd_(fd) {}
  void begin(const std::string& label);
  void problem(const std::string& text);
  // Runs one input: names it, reports an escaped exception, and a run slower than limit.
  void run(const std::string& label, std::chrono::steady_clock::duration limit,
           const std::function<void()>& body);

private:
  void say(const std::string& line);
  int fd_;
};

struct ChildReport {
  bool timed_out = false;
  bool finished = false; // the body ran to its end and the child exited with 0
  int signal = 0;        // the signal that ended the child, if one did
  std::string last = "(none)";
  std::vector<std::string> problems;
  long begun = 0;
  long max_rss_kib = -1;
};

// Runs body in a forked child. Silence longer than `silence` counts as a hang:
// the child is killed.
ChildReport run_in_child(const std::function<void(ChildReporter&)>& body,
                         std::chrono::milliseconds silence = std::chrono::seconds(10));

// A hang, a crash or a reported problem fails the test, naming the input.
void expect_no_failures(const ChildReport& report);

// A copy of bytes with one to six bytes changed (to values parsers trip on, or
// random ones) and, one time in eight, cut short.
std::vector<std::uint8_t> mutate_bytes(std::vector<std::uint8_t> bytes, std::mt19937& rng);

} // namespace lumora::testing
