// The send engine against a real sshd on 127.0.0.1: parallel SFTP channels
// with rendered copies, and a RAW photo travelling with its XMP sidecar.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "ftp/send/send_engine.hpp"
#include "ftp/client/transfer_watch.hpp"
#include "imaging/decode.hpp"
#include "log_capture.hpp"
#include "sshd_server.hpp"
#include "temp_home.hpp"

namespace lumora::ftp {
namespace {
namespace fs = std::filesystem;
namespace fx = imaging::fixtures;
using testing::make_host_key;
using testing::Sshd;
using testing::TempDir;
using testing::TempHome;

class SftpSend : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string why = Sshd::unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << why;
    server_.emplace(Sshd::Options{make_host_key(keys_.path(), "send")});
  }

  // Needs the running server from SetUp. The remote path is absolute and lies below the server's
  // root, so tests can read the uploads straight from disk.
  SendSettings settings(const std::string& folder) const {
    SendSettings s;
    s.host = "127.0.0.1";
    s.port = server_->port();
    s.username = Sshd::kUser;
    s.password = Sshd::kPassword;
    s.transport = "SFTP";
    s.remote_path = (server_->root() / folder).string();
    return s;
  }

  TempHome home_;
  TempDir keys_;
  std::optional<Sshd> server_;
};

TEST_F(SftpSend, FortyRenderedPhotosOverFourChannels) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    // 60 by 40 pixels with 3 channels make 7200 bytes; adding i to the pattern gives each photo
    // different pixels.
    fx::Bytes rgb(60 * 40 * 3);
    for (std::size_t k = 0; k < rgb.size(); ++k)
      rgb[k] = static_cast<std::uint8_t>(k * 5 + i);
    const fs::path p = dir.path() / fmt::format("P{:02}.png", i);
    fx::write(p, fx::png(60, 40, 3, 8, rgb));
    files.push_back(p.string());
  }
  SendSettings s = settings("forty");
  // Halves the long edge from 60 to 30, so the uploaded JPEGs must measure 30 by 20.
  s.max_long_edge = 30;
  s.parallel_uploads = 4;
  std::vector<ProgressSnapshot> progress;
  SendContext c;
  // Appends without a lock, which relies on the engine making these calls one at a time even with
  // four channels.
  c.on_progress = [&](const ProgressSnapshot& p) { progress.push_back(p); };
  const SendResult r = ftp_send_batch(s, {}, {}, files, std::nullopt, std::nullopt, std::move(c));
  ASSERT_EQ(r.status, "success") << r.outcomes[0].error.value_or("");
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    // Outcomes follow the order of the input files, whichever channel finishes first.
    EXPECT_EQ(r.outcomes[i].source_path, files[i]);
    const fs::path remote = server_->root() / "forty" / fmt::format("P{:02}.jpg", i);
    ASSERT_TRUE(fs::exists(remote));
    // The reported bytes are those of the rendered copy, not of the source PNG.
    EXPECT_EQ(fs::file_size(remote), r.outcomes[i].bytes);
    const imaging::DecodedImage img = imaging::open_image_any(remote);
    EXPECT_EQ(img.width, 30u);
    EXPECT_EQ(img.height, 20u);
    sum += r.outcomes[i].bytes;
  }
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().bytes_sent, 0u);
  for (std::size_t i = 1; i < progress.size(); ++i)
    EXPECT_GE(progress[i].bytes_sent, progress[i - 1].bytes_sent);
  EXPECT_TRUE(progress.back().done);
  // Rendered sizes are known only once the copies exist, so just the last snapshot is held to the
  // exact sum.
  EXPECT_EQ(progress.back().bytes_sent, sum);
  EXPECT_EQ(progress.back().bytes_total, sum);
}

TEST_F(SftpSend, RawGoesOutWithItsSidecarAndACopy) {
  TempDir dir, copies;
  const fs::path raw = dir.path() / "IMG_1.CR3";
  fx::write(raw, fx::raw_container("cr3", {}, 300'000));
  fx::write(dir.path() / "IMG_1.xmp", fx::Bytes{'<', 'x', '/', '>'});
  SendSettings s = settings("raw");
  // Embedding is on, yet the RAW must arrive byte for byte; its metadata travels in the sidecar.
  s.embed_metadata = true;
  SendContext c;
  c.local_copy = local_copy_start(copies.path());
  const SendResult r = ftp_send_batch(s, {}, {}, {raw.string()}, std::nullopt,
                                      std::vector<std::string>{"team_001"}, std::move(c));
  ASSERT_EQ(r.status, "success") << r.outcomes[0].error.value_or("");
  // The given name replaces only the stem: IMG_1.CR3 becomes team_001.CR3 with its capitals kept,
  // and the sidecar follows as team_001.xmp.
  EXPECT_EQ(fx::read(server_->root() / "raw" / "team_001.CR3"), fx::read(raw));
  EXPECT_EQ(fx::read(server_->root() / "raw" / "team_001.xmp"), fx::read(dir.path() / "IMG_1.xmp"));
  // The sidecar's 4 bytes are not counted in the photo's outcome.
  EXPECT_EQ(r.outcomes[0].bytes, fs::file_size(raw));
  ASSERT_TRUE(r.outcomes[0].local_copy_path.has_value());
  EXPECT_EQ(fx::read(*r.outcomes[0].local_copy_path), fx::read(raw));
  EXPECT_TRUE(fs::exists(copies.path() / "team_001.xmp"));
  EXPECT_EQ(r.recipe.files.at(raw.string()).remote_name, "team_001.CR3");
}

// The processes this test's sshd started for its connections (not the
// listener), found among this process's descendants only: other tests on the
// machine run servers of their own.
std::vector<pid_t> sshd_connection_processes() {
  std::vector<std::pair<pid_t, pid_t>> parent_of;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last one: "42 (a) b) S 7" leaves "S 7", state S and parent 7.
    const auto close = line.rfind(')');
    // A process that ended since the directory was listed leaves the line empty and is passed
    // over.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parent_of.emplace_back(static_cast<pid_t>(std::stoi(name)), parent);
  }
  std::vector<pid_t> family{::getpid()};
  // The list grows while it is walked, so children, grandchildren and so on are all reached. The
  // index stays valid when push_back moves the elements, which an iterator would not.
  for (std::size_t i = 0; i < family.size(); ++i)
    for (const auto& [pid, parent] : parent_of)
      if (parent == family[i]) family.push_back(pid);
  std::vector<pid_t> out;
  for (const pid_t pid : family) {
    std::ifstream f(fmt::format("/proc/{}/cmdline", pid));
    std::string command;
    // Arguments in cmdline are separated by NUL bytes; sshd rewrites its title, so the first piece
    // holds the text to match. The test process is in the family too but lacks the prefix.
    std::getline(f, command, '\0');
    if (command.starts_with("sshd: ") && command.find("[listener]") == std::string::npos)
      out.push_back(pid);
  }
  return out;
}

TEST_F(SftpSend, AServerThatStopsReadingLosesTheAttemptWithinTheFloorsWindow) {
  TempDir dir;
  const fs::path big = dir.path() / "clip.bin";
  { std::ofstream(big.string()); }
  fs::resize_file(big, 256u << 20); // sparse: more than one progress interval to send
  // Below 1024 bytes per second over 600 ms the attempt is given up, which is the "under 1 KiB/s
  // for 0.6 s" in the log line expected below.
  set_transfer_floor_for_tests({std::chrono::milliseconds(600), 1024});
  // Restores the default floor even when a fatal assertion leaves the test early.
  struct Reset {
    ~Reset() { set_transfer_floor_for_tests({}); }
  } reset;
  testing::LogCapture log;

  // The server stops reading once the upload is under way; a new connection
  // gets a new, running server process.
  std::vector<pid_t> stopped;
  // Stopped processes stay stopped until they get SIGCONT, so the destructor sends it on every way
  // out of the test. Being declared after the list it refers to, it is destroyed first.
  struct Resume {
    std::vector<pid_t>& pids;
    ~Resume() {
      for (const pid_t pid : pids)
        ::kill(pid, SIGCONT);
    }
  } resume{stopped};
  SendContext c;
  c.on_progress = [&](const ProgressSnapshot& p) {
    // Acts once, when some bytes have gone out and the upload is not finished. After the reconnect
    // the list is no longer empty, so the new server process is left running and the retry can
    // succeed.
    if (!stopped.empty() || p.bytes_sent == 0 || p.done) return;
    stopped = sshd_connection_processes();
    for (const pid_t pid : stopped)
      ::kill(pid, SIGSTOP);
  };
  const auto start = std::chrono::steady_clock::now();
  const SendResult r =
      ftp_send_batch(settings("stall"), {}, {}, {big.string()}, std::nullopt, std::nullopt,
                     std::move(c));
  const auto took = std::chrono::steady_clock::now() - start;

  // An empty list means that no snapshot came in mid-upload, and the checks below would prove
  // nothing about a stall.
  ASSERT_FALSE(stopped.empty()) << "the upload ended before the server could be stopped";
  EXPECT_EQ(r.status, "success") << r.outcomes[0].error.value_or("");
  // The retry must deliver the whole 256 MiB, not just the part that was left at the stall.
  EXPECT_EQ(fs::file_size(server_->root() / "stall" / "clip.bin"), fs::file_size(big));
  EXPECT_TRUE(log.contains("the server stopped taking data: under 1 KiB/s for 0.6 s — "
                           "reconnected, retrying once"))
      << log.text();
  // The session's own limit would have held the write for two minutes.
  EXPECT_LT(took, std::chrono::seconds(30));
}

} // namespace
} // namespace lumora::ftp
