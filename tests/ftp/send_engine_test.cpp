// The send engine against a real vsftpd on 127.0.0.1: parallel channels over
// FTPS, reconnects through a proxy that drops the control connection, and
// channels that die without leaving a thread behind.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.hpp"
#include "ftp/send/send_engine.hpp"
#include "ftp_servers.hpp"
#include "imaging/decode.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace lumora::ftp {
namespace {
namespace fs = std::filesystem;
namespace fx = imaging::fixtures;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestCertificates;
using testing::Vsftpd;

// One set of certificates for both servers, so trusting a single authority is enough. certs must
// stay the first member because the servers are built from it.
struct EngineServers {
  TestCertificates certs;
  Vsftpd tls{certs, "server"};
  Vsftpd plain{certs, ""};
  // The servers start on the first call and run until the process exits, so their logs and folders
  // gather the traces of every test that uses them.
  static EngineServers& get() {
    static EngineServers s;
    return s;
  }
};

// Linux lists one directory under /proc/self/task for each live thread of the process, so a thread
// left unjoined and still running raises the count.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Writes 64 by 48 pixel JPEG files with a repeating pattern. The file's number shifts every colour
// byte, so the pictures differ: byte 40 is 280 for the first photo, stored as 24, and 25 for the
// second.
std::vector<std::string> make_photos(const TempDir& dir, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    fx::Bytes rgb(64 * 48 * 3);
    for (std::size_t k = 0; k < rgb.size(); ++k)
      rgb[k] = static_cast<std::uint8_t>(k * 7 + i);
    const fs::path p = dir.path() / fmt::format("IMG_{:04}.jpg", i);
    fx::write(p, fx::jpeg(64, 48, rgb));
    out.push_back(p.string());
  }
  return out;
}

// A folder of its own on every run: the server keeps what earlier runs stored,
// and its anonymous user may not replace a file.
std::string unique_folder(const std::string& name) {
  static std::atomic<int> runs{0};
  return fmt::format("incoming/{}-{}", name, ++runs);
}

// Sets only what is needed to reach the server. The fields left alone keep their defaults, with
// which photos arrive byte for byte; a test that wants resizing or more channels sets those
// itself.
SendSettings settings_for(const Vsftpd& server, bool secure, const std::string& folder) {
  SendSettings s;
  // An address literal: a name lookup would leave the C library's helper
  // threads behind for a while, blurring the thread counts.
  s.host = "127.0.0.1";
  s.port = server.port();
  s.username = Vsftpd::kUser;
  s.password = Vsftpd::kPassword;
  s.transport = "ftp";
  s.secure = secure;
  s.remote_path = folder;
  return s;
}

// Progress and outcomes as the callbacks saw them.
struct Seen {
  // Guards files, which is appended to once for each finished file.
  std::mutex lock;
  std::vector<ProgressSnapshot> progress;
  std::vector<SendOutcome> files;

  // The callbacks keep a pointer to this object, so it has to outlive the send.
  SendContext context(std::function<void()> on_first = {}) {
    SendContext c;
    c.on_progress = [this, on_first](const ProgressSnapshot& p) {
      // Runs before the first snapshot is stored, and so only once: from then on progress is no
      // longer empty.
      if (progress.empty() && on_first) on_first();
      progress.push_back(p);
    };
    c.on_file = [this](const SendOutcome& o) {
      std::lock_guard g(lock);
      files.push_back(o);
    };
    return c;
  }
};

// States what a listener may rely on: the first snapshot is at zero, counts do not go back, the
// amount sent does not pass the total, and done comes with the last snapshot only.
void expect_progress_sound(const std::vector<ProgressSnapshot>& p, std::uint64_t total) {
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p.front().bytes_sent, 0u);
  EXPECT_EQ(p.front().file_idx, 0u);
  for (std::size_t i = 1; i < p.size(); ++i) {
    EXPECT_GE(p[i].bytes_sent, p[i - 1].bytes_sent) << i;
    EXPECT_GE(p[i].file_idx, p[i - 1].file_idx) << i;
    EXPECT_GE(p[i].bytes_total, p[i].bytes_sent) << i;
    // Looks at the previous entry so that all but the last are covered: with three snapshots it
    // checks numbers 0 and 1, and the last is checked after the loop.
    EXPECT_FALSE(p[i - 1].done) << i;
  }
  EXPECT_TRUE(p.back().done);
  EXPECT_EQ(p.back().bytes_sent, total);
  EXPECT_EQ(p.back().bytes_total, total);
}

class SendEngine : public ::testing::Test {
protected:
  ScopedEnv trust_{"SSL_CERT_FILE", EngineServers::get().certs.ca().c_str()};
};

// Sends more files than channels with resizing on, then checks each remote file against its own
// outcome, the recipe, the progress and the server's log.
TEST_F(SendEngine, FortyPhotosOverFourFtpsChannels) {
  const std::string folder_forty = unique_folder("forty");
  Vsftpd& server = EngineServers::get().tls;
  TempDir dir;
  const std::vector<std::string> files = make_photos(dir, 40);
  SendSettings s = settings_for(server, true, folder_forty);
  s.max_long_edge = 32;
  s.parallel_uploads = 4;
  // Taken after the shared servers are up, so that the only threads which could make the later
  // count differ are those of the send.
  const std::size_t threads_before = thread_count();
  Seen seen;
  std::string log_at_first;
  const SendResult r = ftp_send_batch(s, {}, {}, files, std::nullopt, std::nullopt,
                                      seen.context([&] { log_at_first = server.protocol_log(); }));
  EXPECT_EQ(thread_count(), threads_before);
  // The log was copied at the first progress call. The folder must be missing from it, so that
  // first report comes before the engine touches the folder on the server.
  EXPECT_EQ(log_at_first.find(folder_forty), std::string::npos);

  EXPECT_EQ(r.status, "success");
  EXPECT_EQ(r.success_count, 40u);
  ASSERT_EQ(r.outcomes.size(), 40u);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    // Outcomes stand in the order of the input whichever channel sent the file, so the index links
    // the two lists.
    const SendOutcome& o = r.outcomes[i];
    EXPECT_EQ(o.source_path, files[i]);
    ASSERT_TRUE(o.ok) << o.error.value_or("");
    // No ExifTool in this send: each rendered copy says it lost the metadata.
    EXPECT_EQ(o.metadata_error.value_or(""), metadata_lost_text);
    const fs::path remote = server.root() / folder_forty / fs::path(files[i]).filename();
    ASSERT_TRUE(fs::exists(remote));
    EXPECT_EQ(fs::file_size(remote), o.bytes);
    const imaging::DecodedImage img = imaging::open_image_any(remote);
    // The long edge goes from 64 to 32, and the short edge is halved with it, from 48 to 24.
    EXPECT_EQ(img.width, 32u);
    EXPECT_EQ(img.height, 24u);
    sum += o.bytes;
    EXPECT_EQ(r.recipe.files.at(files[i]).remote_name, fs::path(files[i]).filename().string());
  }
  EXPECT_EQ(r.total_bytes, sum);
  EXPECT_EQ(seen.files.size(), 40u);
  expect_progress_sound(seen.progress, sum);
  EXPECT_EQ(r.recipe.version, 2u);
  EXPECT_EQ(r.recipe.max_long_edge, 32);
  // vsftpd refuses a data connection that does not resume its control
  // connection's TLS session (require_ssl_reuse, on by default): ten files per
  // control connection arriving shows the resumption holds up.
  const std::string log = server.protocol_log();
  // Counts the 226 replies, with which an FTP server confirms a finished transfer. The log belongs
  // to a server that other tests use too, so 40 is a lower bound and not an exact number.
  std::size_t stored = 0;
  for (auto at = log.find("226 "); at != std::string::npos; at = log.find("226 ", at + 1))
    ++stored;
  EXPECT_GE(stored, 40u);
}

// Leaves the settings at their defaults, so nothing is rendered and each stored file can be
// compared with its source.
TEST_F(SendEngine, TwelveDataConnectionsOnOneFtpsControlConnection) {
  const std::string folder_twelve = unique_folder("twelve");
  Vsftpd& server = EngineServers::get().tls;
  TempDir dir;
  const std::vector<std::string> files = make_photos(dir, 12);
  const SendResult r = ftp_send_batch(settings_for(server, true, folder_twelve), {}, {}, files,
                                      std::nullopt, std::nullopt, {});
  EXPECT_EQ(r.status, "success") << r.outcomes.back().error.value_or("");
  for (const std::string& f : files)
    EXPECT_EQ(fx::read(server.root() / folder_twelve / fs::path(f).filename()), fx::read(f));
}

// Covers how given names are used when the content stays as it is, along with a file of zero
// length, which must still be created on the server.
TEST_F(SendEngine, UnchangedFilesArriveByteForByte) {
  const std::string folder_asis = unique_folder("asis");
  Vsftpd& server = EngineServers::get().plain;
  TempDir dir;
  std::vector<std::string> files = make_photos(dir, 3);
  const fs::path empty = dir.path() / "empty.bin";
  fx::write(empty, {});
  files.push_back(empty.string());
  SendSettings s = settings_for(server, false, folder_asis);
  s.parallel_uploads = 2;
  Seen seen;
  const SendResult r =
      ftp_send_batch(s, {}, {}, files, std::nullopt,
                     std::vector<std::string>{"a", "", "c/../d", "nothing"}, seen.context());
  ASSERT_EQ(r.status, "success");
  // The source's extension is added to a given name, so a becomes a.jpg, and an empty name falls
  // back to the source's own. For c/../d the name is taken from the recipe, which records what the
  // engine chose.
  const std::vector<std::string> names = {
      "a.jpg", "IMG_0001.jpg", r.outcomes[2].ok ? r.recipe.files.at(files[2]).remote_name : "",
      "nothing.bin"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path remote = server.root() / folder_asis / names[i];
    ASSERT_TRUE(fs::exists(remote)) << remote;
    EXPECT_EQ(fx::read(remote), fx::read(files[i])) << remote;
  }
  EXPECT_EQ(r.outcomes[3].bytes, 0u);
}

// A sidecar belongs to a raw file by its base name with case ignored: img_0001.xmp must be found
// for IMG_0001.CR2 as well. Each spelling gets a fresh local and remote folder, so only one
// candidate is there at a time.
TEST_F(SendEngine, ARawTakesItsSidecarWhateverTheCaseOfItsName) {
  Vsftpd& server = EngineServers::get().plain;
  for (const std::string sidecar :
       {"IMG_0001.XMP", "IMG_0001.xmp", "IMG_0001.Xmp", "img_0001.xmp"}) {
    SCOPED_TRACE(sidecar);
    const std::string folder = unique_folder("sidecar");
    TempDir dir;
    const fs::path raw = dir.path() / "IMG_0001.CR2";
    fx::write(raw, fx::raw_container("cr2", {}));
    fx::write(dir.path() / sidecar, fx::Bytes{'<', 'x', '/', '>'});
    SendSettings s = settings_for(server, false, folder);
    // Here this makes the raw file's sidecar travel with it.
    s.embed_metadata = true;
    const SendResult r = ftp_send_batch(s, {}, {}, {raw.string()}, std::nullopt,
                                        std::vector<std::string>{"team_001"}, {});
    ASSERT_EQ(r.status, "success") << r.outcomes[0].error.value_or("");
    // The sidecar keeps its own spelling of the extension.
    const std::string remote = "team_001" + sidecar.substr(sidecar.size() - 4);
    ASSERT_TRUE(fs::exists(server.root() / folder / remote)) << remote;
    EXPECT_EQ(fx::read(server.root() / folder / remote), fx::read(dir.path() / sidecar));
  }
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
// here. The engine must give up on that file and go on with the next.
TEST_F(SendEngine, AFifoAmongThePhotosFailsAloneWithoutHanging) {
  const std::string folder_fifo = unique_folder("fifo");
  Vsftpd& server = EngineServers::get().plain;
  TempDir dir;
  std::vector<std::string> files = make_photos(dir, 2);
  const fs::path fifo = dir.path() / "IMG_pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Placed between the two photos, so the success of the third entry shows that the channel
  // carried on after the failure.
  files.insert(files.begin() + 1, fifo.string());
  const SendResult r = ftp_send_batch(settings_for(server, false, folder_fifo), {}, {}, files,
                                      std::nullopt, std::nullopt, {});
  EXPECT_EQ(r.status, "partial");
  EXPECT_TRUE(r.outcomes[0].ok);
  EXPECT_TRUE(r.outcomes[2].ok);
  const std::string error = r.outcomes[1].error.value_or("");
  // rfind with start position 0 can only match at the very beginning, so this tests how the text
  // starts.
  EXPECT_EQ(error.rfind("opening " + fifo.string(), 0), 0u) << error;
  // The message holds both attempts: the first failure and then the one after reconnecting, each
  // from opening the file.
  EXPECT_NE(error.find(" — retry after reconnect also failed: opening "), std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(server.root() / folder_fifo / "IMG_pipe.jpg"));
}

// The paths do not exist, yet the expected texts speak only of counts. The list lengths are
// therefore checked before a file is opened.
TEST_F(SendEngine, StartErrorsOpenNothing) {
  SendSettings s = settings_for(EngineServers::get().plain, false, "");
  const std::vector<std::string> two = {"/a.jpg", "/b.jpg"};
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { ftp_send_batch(s, {}, {}, {}, std::nullopt, std::nullopt, {}); }, "no files selected"},
      {[&] { ftp_send_batch(s, {}, {}, two, std::vector<std::string>{"x"}, std::nullopt, {}); },
       "remote_dirs (1) must match file_paths (2)"},
      {[&] {
         ftp_send_batch(s, {}, {}, two, std::nullopt, std::vector<std::string>{"x", "y", "z"}, {});
       },
       "remote_names (3) must match file_paths (2)"},
  };
  for (const auto& [run, text] : cases) {
    try {
      run();
      // Reached only when the call did not throw. It records a failure without throwing, so the
      // remaining cases still run.
      ADD_FAILURE() << text;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
}

// The first argument is the number of channels wished for and the second the number of files. The
// result is at least 1, at most 8, and no more than there are files when there are some: 4 wished
// for 2 files gives 2.
TEST(SendChannels, CountAndTransport) {
  EXPECT_EQ(send_channel_count(0, 5), 1u);
  EXPECT_EQ(send_channel_count(4, 2), 2u);
  EXPECT_EQ(send_channel_count(20, 100), 8u);
  for (const auto& [t, sftp] : std::vector<std::pair<std::string, bool>>{{"sftp", true},
                                                                         {"SFTP", true},
                                                                         {"Sftp", true},
                                                                         {"sftp ", false},
                                                                         {"ftps", false},
                                                                         {"", false}}) {
    EXPECT_EQ(transport_is_sftp(t), sftp) << t;
  }
}

// A callback that throws on an extra channel must cost only the file that channel was holding. The
// calling thread works as a channel too, and its callback does not throw, so the rest of the files
// still go out.
TEST_F(SendEngine, AWorkerThatThrowsEndsAloneAndIsJoined) {
  const std::string folder_throws = unique_folder("throws");
  Vsftpd& server = EngineServers::get().plain;
  TempDir dir;
  const std::vector<std::string> files = make_photos(dir, 12);
  SendSettings s = settings_for(server, false, folder_throws);
  s.parallel_uploads = 4;
  const std::size_t threads_before = thread_count();
  const auto caller = std::this_thread::get_id();
  SendContext c;
  // An interval of zero keeps progress calls from being held back, so an extra channel meets the
  // throwing callback early.
  c.progress_interval = std::chrono::milliseconds(0);
  c.on_progress = [&](const ProgressSnapshot&) {
    if (std::this_thread::get_id() != caller) throw std::runtime_error("channel broke down");
  };
  const SendResult r = ftp_send_batch(s, {}, {}, files, std::nullopt, std::nullopt, std::move(c));
  EXPECT_EQ(thread_count(), threads_before);
  ASSERT_EQ(r.outcomes.size(), files.size());
  std::size_t broken = 0;
  for (const SendOutcome& o : r.outcomes) {
    if (o.ok) continue;
    EXPECT_EQ(o.error.value_or(""), "channel broke down");
    ++broken;
  }
  // Each extra channel lost the file it held; the first one sent the rest.
  EXPECT_LE(broken, 3u);
  EXPECT_EQ(r.success_count, files.size() - broken);
}

// Relays control connections to a server; can drop them all and refuse new ones.
class ControlProxy {
public:
  // Asks for no particular port: the zeroed address leaves the choice to the system, and
  // getsockname then tells which one it was. The accepting thread starts last, when the socket and
  // port are ready.
  explicit ControlProxy(std::uint16_t upstream) : upstream_(upstream) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 16) != 0)
      throw std::runtime_error("proxy cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  // The order matters. stop_ is set first, shutting the listening socket wakes the blocked accept,
  // and drop_all wakes the relays. The accepting thread is joined before relays_ is walked,
  // because it is the one that adds to it.
  ~ControlProxy() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    drop_all();
    accepter_.join();
    for (std::thread& t : relays_)
      t.join();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }
  // Affects new connections only. They are accepted and closed at once, so the client sees a
  // connection that ends without a greeting; drop_all deals with those already open.
  void refuse(bool on) { refuse_ = on; }
  // Shuts the sockets down but leaves closing to the relay threads that own them. The shutdown
  // makes their next read return, and they then clean up on their own.
  void drop_all() {
    std::lock_guard g(lock_);
    for (int fd : open_)
      ::shutdown(fd, SHUT_RDWR);
  }

private:
  void accept_loop() {
    while (!stop_) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      // The usual end of this thread: the destructor has shut the listening socket down and accept
      // fails.
      if (c < 0) return;
      if (refuse_) {
        ::close(c);
        continue;
      }
      const int u = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(upstream_);
      if (::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(u);
        ::close(c);
        continue;
      }
      // Held while both sockets are entered and the relay is started, so drop_all sees the pair
      // together or not at all.
      std::lock_guard g(lock_);
      open_.insert(c);
      open_.insert(u);
      relays_.emplace_back([this, c, u] { relay(c, u); });
    }
  }
  // Copies bytes both ways until one side ends, a write falls short or the proxy stops. It owns
  // both descriptors and closes them at the end.
  void relay(int c, int u) {
    char buf[4096];
    pollfd p[2] = {{c, POLLIN, 0}, {u, POLLIN, 0}};
    for (bool on = true; on;) {
      // The timeout of 200 milliseconds lets an idle relay notice stop_. That also covers a
      // connection that was registered just after the destructor's drop_all.
      if (::poll(p, 2, 200) < 0) break;
      for (int k = 0; k < 2 && on; ++k) {
        if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(p[k].fd, buf, sizeof buf);
        // The two entries are numbered 0 and 1, so 1 - k is the other side. A read of 0 means the
        // peer has closed or the socket was shut down, and ends the relay.
        on = n > 0 && ::write(p[1 - k].fd, buf, static_cast<std::size_t>(n)) == n;
      }
      if (stop_) break;
    }
    // Removing and closing happen under one lock. Otherwise drop_all could shut down a number that
    // the system had already given to another socket.
    std::lock_guard g(lock_);
    open_.erase(c);
    open_.erase(u);
    ::close(c);
    ::close(u);
  }

  std::uint16_t upstream_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  // Set by the thread running the test and read by the proxy's threads, hence atomic.
  std::atomic<bool> stop_{false}, refuse_{false};
  std::mutex lock_;
  // Both ends of every live relay, guarded by lock_. A descriptor is in the set only while it is
  // open.
  std::set<int> open_;
  std::vector<std::thread> relays_;
  std::thread accepter_;
};

// Cuts the control connection once, after the third of eight files, while the proxy goes on
// accepting. The engine has to log in again, and none of the files may be lost.
TEST_F(SendEngine, ReconnectsAfterADroppedControlConnection) {
  const std::string folder_dropped = unique_folder("dropped");
  Vsftpd& server = EngineServers::get().plain;
  ControlProxy proxy(server.port());
  TempDir dir;
  const std::vector<std::string> files = make_photos(dir, 8);
  SendSettings s = settings_for(server, false, folder_dropped);
  s.port = proxy.port();
  SendContext c;
  std::size_t done = 0;
  c.on_file = [&](const SendOutcome&) {
    // done keeps counting, so the comparison is true a single time and the new connection is left
    // alone.
    if (++done == 3) proxy.drop_all();
  };
  const SendResult r = ftp_send_batch(s, {}, {}, files, std::nullopt, std::nullopt, std::move(c));
  EXPECT_EQ(r.status, "success");
  for (const std::string& f : files)
    EXPECT_TRUE(fs::exists(server.root() / folder_dropped / fs::path(f).filename())) << f;
}

// Each failed reconnect costs the file at hand, and after three in a row the engine stops trying.
// The remaining files are reported as not attempted instead of each waiting for another failure.
TEST_F(SendEngine, ThreeFailedReconnectsInARowStopTheSend) {
  const std::string folder_refused = unique_folder("refused");
  Vsftpd& server = EngineServers::get().plain;
  ControlProxy proxy(server.port());
  TempDir dir;
  const std::vector<std::string> files = make_photos(dir, 10);
  SendSettings s = settings_for(server, false, folder_refused);
  s.port = proxy.port();
  SendContext c;
  std::size_t done = 0;
  c.on_file = [&](const SendOutcome&) {
    if (++done == 3) {
      // Refusing comes before dropping; the other way round a quick reconnect could slip in
      // between.
      proxy.refuse(true);
      proxy.drop_all();
    }
  };
  const SendResult r = ftp_send_batch(s, {}, {}, files, std::nullopt, std::nullopt, std::move(c));
  EXPECT_EQ(r.status, "partial");
  ASSERT_EQ(r.outcomes.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const SendOutcome& o = r.outcomes[i];
    // Of ten files, 0 to 2 were sent before the cut, 3 to 5 each met a failed reconnect, and 6 to
    // 9 were not tried. That makes 3 successes and 3 + 4 = 7 failures.
    if (i < 3) {
      EXPECT_TRUE(o.ok);
    } else if (i < 6) {
      EXPECT_NE(o.error.value_or("").find(" — reconnecting failed: "), std::string::npos)
          << o.error.value_or("");
    } else {
      EXPECT_EQ(o.error.value_or(""), not_attempted_text);
      EXPECT_EQ(o.bytes, 0u);
    }
  }
  EXPECT_EQ(r.success_count, 3u);
  EXPECT_EQ(r.failure_count, 7u);
}

} // namespace
} // namespace lumora::ftp
