// Hostile input for the renderers: seeded byte mutations of a DNG, a PDF, a
// DOS EPS and a JPEG. Each must give an image or an error, in bounded time and
// memory. The renders run in a forked child so that a crash or hang names the
// input that caused it (the child starts no ExifTool: the runner's spawning
// thread is not carried over by fork).
#include <chrono>
#include <random>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dng_fixture.hpp"
#include "imaging/preview.hpp"
#include "imaging/render.hpp"
#include "preview_fixtures.hpp"
#include "temp_home.hpp"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;
namespace pf = preview_fixtures;
using fixtures::Bytes;

// Ghostscript's own limit is 30 s; everything in process is far quicker.
constexpr auto kSilence = std::chrono::seconds(40);
// ru_maxrss counts in KiB on Linux, so this is a ceiling of 1.5 GiB.
constexpr long kMaxRssKib = 1536L * 1024;

struct Seed {
  std::string ext;
  Bytes bytes;
  int rounds;
};

// Runs in the forked process and reports through fd, one line per event: BEGIN before each mutant,
// PROBLEM for a broken rule, DONE with the peak memory at the end. The parent parses these
// prefixes, so both sides must change together.
[[noreturn]] void child(int fd, const fs::path& dir, const std::vector<Seed>& seeds) {
  auto say = [&](const std::string& line) {
    std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
  };
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    for (int k = 0; k < seeds[s].rounds; ++k) {
      // A generator per round makes each mutant repeatable from its label: pdf is entry 1, so its
      // round 7 uses seed 1007. Rounds of 1000 or more would run into the seeds of the next entry.
      std::mt19937 rng(static_cast<std::uint32_t>(s * 1000 + k));
      Bytes b = seeds[s].bytes;
      // One to six edits; about half write 0x00 or 0xFF and the rest a random byte.
      for (int e = 1 + int(rng() % 6); e > 0; --e)
        b[rng() % b.size()] = rng() % 2 ? std::uint8_t(0xFF * (rng() % 2)) : std::uint8_t(rng());
      // Truncation comes after the edits because it may leave zero bytes, and the modulo above
      // needs a size that is not zero.
      if (rng() % 8 == 0) b.resize(rng() % b.size());
      const fs::path path = dir / ("mutant." + seeds[s].ext);
      fixtures::write(path, b);
      const std::string label = seeds[s].ext + " round " + std::to_string(k);
      // Sent before rendering, so that the parent knows the input if nothing more arrives.
      say("BEGIN " + label);
      try {
        DecodedImage img = system_render_preview(path, 64);
        if (img.width == 0 || img.height == 0 || img.width > 64 || img.height > 64) {
          say("PROBLEM " + label + ": bad size");
        }
        render_preview_file(path, dir / "out.jpg", std::nullopt, 64, 80);
      } catch (const RenderError&) {
      } catch (const PreviewError&) {
      } catch (const std::exception& e) {
        say("PROBLEM " + label + ": escaped " + e.what());
      }
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  say("DONE " + std::to_string(usage.ru_maxrss));
  // Skips the destructors and exit handlers inherited from the test runner, which belong to the
  // parent.
  _exit(0);
}

TEST(RendererRobustness, MutatedFilesNeverCrashOrHang) {
  lumora::testing::TempHome home;
  lumora::testing::write_dng(home / "seed.dng", 24, 16, 6);
  // These are 29 bytes, the /Length given in object 4.
  const std::string pdf_body = "q 1 0 0 rg 0 0 100 200 re f Q";
  const std::string pdf =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 200]/Contents 4 0 R>>endobj\n"
      "4 0 obj<</Length 29>>stream\n" +
      pdf_body + "\nendstream endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  const std::vector<Seed> seeds = {
      {"dng", fixtures::read(home / "seed.dng"), 60},
      {"pdf", Bytes(pdf.begin(), pdf.end()), 60},
      {"eps", pf::dos_eps(pf::eps_rectangle(40, 30, 0, 0, 1), pf::solid_tiff(8, 8, 1, 2, 3)), 25},
      {"jpg",
       fixtures::jpeg(40, 30, pf::solid_rgb(40, 30, 9, 99, 199),
                      fixtures::exif_block({.orientation = 6})),
       60},
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    child(fds[1], home.path(), seeds);
  }
  // While the parent held a write end, read would not report end of file once the child is gone.
  close(fds[1]);
  std::string buffer, last = "(none)";
  std::vector<std::string> problems;
  [[maybe_unused]] long rss = -1; // not compared under the address sanitizer
  int begun = 0;
  bool hung = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The limit is on silence, not on the whole run: each piece of output starts a new 40 s wait.
    if (poll(&p, 1, int(std::chrono::milliseconds(kSilence).count())) == 0) {
      hung = true;
      kill(pid, SIGKILL);
      break;
    }
    char chunk[4096];
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, std::size_t(n));
    // A read may end in the middle of a line; the rest stays in buffer until its newline arrives.
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
      const std::string line = buffer.substr(0, nl);
      if (line.starts_with("BEGIN ")) {
        last = line.substr(6), ++begun;
      } else if (line.starts_with("PROBLEM ")) {
        problems.push_back(line.substr(8));
      } else if (line.starts_with("DONE ")) {
        rss = std::stol(line.substr(5));
      }
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(hung) << "hang on " << last;
  // After a hang the child was killed from here, so its status says nothing about a crash.
  if (!hung) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "crash (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ") on " << last;
  }
  for (const auto& p : problems)
    ADD_FAILURE() << p;
  // 60 + 60 + 25 + 60 rounds; a child that stops early gives fewer.
  EXPECT_EQ(begun, 205);
#ifndef __SANITIZE_ADDRESS__
  // rss stays -1 when no DONE line came.
  if (rss >= 0) {
    EXPECT_LT(rss, kMaxRssKib);
  }
#endif
}

} // namespace
} // namespace lumora::imaging
