// Hostile input for the facts readers: seeded byte mutations of camera-like
// files in every container the listing reads. Each read runs in a child
// process, so a crash or hang is reported with the input that caused it.
#include <chrono>
#include <random>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "exif/capture_time.hpp"
#include "exif/exif_block.hpp"
#include "processing/folder_scan.hpp"
#include "support.hpp"
#include "temp_home.hpp"

namespace lumora::scan_test {
namespace {

using lumora::testing::TempDir;

constexpr auto kPerInput = std::chrono::seconds(2);
constexpr long kMaxRssKib = 512L * 1024;

struct Seed {
  std::string ext;
  Bytes bytes;
};

std::vector<Seed> seeds() {
  const fx::ExifFields fields{.orientation = 6,
                              .interop_index = "R98",
                              .exif_entries = fx::date_entries("2023:01:02 03:04:05", "123")};
  const std::string xmp = xmp_packet("xmp:Rating=\"3\" photomechanic:ColorClass=\"2\"");
  std::vector<Seed> out = {
      {"jpg", camera_jpeg("2023:01:02 03:04:05", "9", xmp)},
      {"jpg", camera_jpeg("2023:01:02 03:04:05", "", xmp, 70'000)},
      {"png", fx::png(4, 4, 3, 8, Bytes(48, 7), fx::exif_block(fields))},
      {"webp", fx::webp_lossless(4, 4, Bytes(64, 9), fx::exif_block(fields))},
  };
  for (const char* raw : {"dng", "orf", "rw2", "cr3", "raf"})
    out.push_back({raw, fx::raw_container(raw, fields, 64)});
  return out;
}

[[noreturn]] void child(int fd, const fs::path& dir, const std::vector<Seed>& inputs) {
  auto say = [&](const std::string& line) {
    std::string l = line + "\n";
    (void)!write(fd, l.data(), l.size());
  };
  int begun = 0;
  for (std::size_t s = 0; s < inputs.size(); ++s) {
    const Seed& seed = inputs[s];
    for (int k = 0; k < 150; ++k) {
      std::mt19937 rng(static_cast<std::uint32_t>(s * 1000 + k));
      Bytes b = seed.bytes;
      const int edits = 1 + int(rng() % 6);
      for (int e = 0; e < edits; ++e) {
        static const std::uint8_t kSpecial[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
        b[rng() % b.size()] = rng() % 2 ? kSpecial[rng() % 6] : std::uint8_t(rng());
      }
      if (rng() % 8 == 0) b.resize(rng() % b.size());
      const fs::path path = dir / ("mutant." + seed.ext);
      fx::write(path, b);
      fx::write(dir / "mutant.xmp", b); // a sidecar of garbage for the RAWs
      const std::string label =
          seed.ext + " seed " + std::to_string(s) + " round " + std::to_string(k);
      say("BEGIN " + label);
      ++begun;
      const auto start = std::chrono::steady_clock::now();
      try {
        const auto kind = browse::scan_kind_of_path(path.native());
        (void)browse::read_file_facts(path, *kind, seed.ext);
        (void)exif::capture_time_of_file(path, exif::DateOrder::DigitizedFirst);
        (void)exif::scan_exif_directories(b);
        (void)browse::scan_folder(dir, false);
      } catch (const std::exception& e) {
        say("PROBLEM " + label + ": escaped " + e.what());
      }
      if (std::chrono::steady_clock::now() - start > kPerInput) say("PROBLEM " + label + ": slow");
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  say("DONE " + std::to_string(begun) + " " + std::to_string(usage.ru_maxrss));
  _exit(0);
}

TEST(FactsRobustness, MutatedFilesNeverCrashHangOrEscape) {
  TempDir dir;
  const std::vector<Seed> inputs = seeds();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    child(fds[1], dir.path(), inputs);
  }
  close(fds[1]);
  std::string buffer, last = "(none)";
  std::vector<std::string> problems;
  long rss = -1, done = -1;
  bool timed_out = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 10000) == 0) {
      timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    char chunk[4096];
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
      const std::string line = buffer.substr(0, nl);
      if (line.rfind("BEGIN ", 0) == 0) last = line.substr(6);
      if (line.rfind("PROBLEM ", 0) == 0) problems.push_back(line.substr(8));
      if (line.rfind("DONE ", 0) == 0) {
        done = std::stol(line.substr(5));
        rss = std::stol(line.substr(line.rfind(' ') + 1));
      }
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(timed_out) << "hang on " << last;
  if (!timed_out) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "crash (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ") on " << last;
  }
  for (const auto& p : problems)
    ADD_FAILURE() << p;
  EXPECT_EQ(done, long(inputs.size() * 150));
#ifndef __SANITIZE_ADDRESS__
  if (rss >= 0) EXPECT_LT(rss, kMaxRssKib) << "peak memory of the reads";
#endif
}

} // namespace
} // namespace lumora::scan_test
