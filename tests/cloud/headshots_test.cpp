// Headshot downloads into the cache folder: addresses, the https-or-photo-host
// rule, the size cap, and https against openssl's test server with a CA the
// test makes.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "cloud/headshots.hpp"
#include "cloud_fixture.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace lumora {
namespace {

namespace fs = std::filesystem;
using cloud::HeadshotDownload;
using cloud::HeadshotRequest;
using testing::HttpAnswer;
using testing::HttpRequestSeen;

TEST(HeadshotAddress, AbsoluteLoseTheirHeadshotPartRelativeGoUnderThePhotoHost) {
  struct Case {
    std::string url, address;
  } cases[] = {
      {"https://cdn.example/_v/headshot/ab12.PNG", "https://cdn.example/ab12.PNG"},
      {"https://cdn.example/_v/headshot/a/_v/headshot/b.jpg", "https://cdn.example/a/b.jpg"},
      {"teams/7/ab12.jpg", "https://photos.example/teams/7/ab12.jpg"},
      {"teams/_v/headshot/x.jpg", "https://photos.example/teams/_v/headshot/x.jpg"},
      {"/abs.jpg", "https://photos.example//abs.jpg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cloud::headshot_address(c.url, "https://photos.example"), c.address) << c.url;
}

TEST(HeadshotAddress, OnlyHttpsOrThePhotoHostsOwnOrigin) {
  struct Case {
    std::string address;
    bool allowed;
  } cases[] = {
      {"https://anywhere.example/a.jpg", true},
      {"HTTPS://anywhere.example/a.jpg", true},
      {"http://127.0.0.1:8123/a.jpg", true},
      {"http://127.0.0.1:8124/a.jpg", false},
      {"http://localhost:8123/a.jpg", false},
      {"http://127.0.0.1:8123@evil.example/a.jpg", false},
      {"http://evil.example/a.jpg", false},
      {"ftp://127.0.0.1:8123/a.jpg", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cloud::headshot_address_allowed(c.address, "http://127.0.0.1:8123"), c.allowed)
        << c.address;
  EXPECT_FALSE(
      cloud::headshot_address_allowed("http://photos.example/a.jpg", "https://photos.example"));
}

TEST(HeadshotAddress, ExtensionsAndStems) {
  struct Case {
    std::string address, extension;
  } cases[] = {
      {"https://h/ab12.PNG", "png"},
      {"a/b/photo.JPEG?w=200", "jpeg"},
      {"a/b/photo", "jpg"},
      {"a/b.c/photo", "jpg"},
      {"x.tar.gz", "gz"},
      {"face.heic22", "jpg"},
      {"x.png?y.z", "png"},
      {"x.", "jpg"},
      {"x.p-g", "jpg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cloud::headshot_extension(c.address), c.extension) << c.address;
  EXPECT_EQ(cloud::headshot_file_stem("ab-12_x"), "ab-12_x");
  EXPECT_EQ(cloud::headshot_file_stem("../a b/é"), "___a_b___");
}

class HeadshotTest : public testing::CloudCommandTest {
protected:
  std::vector<HeadshotDownload> download(const std::vector<HeadshotRequest>& requests) {
    return cloud::download_headshots(h.app, requests);
  }
  fs::path folder() { return *platform::cache_dir() / "cloud-roster-import"; }
  std::vector<json> progress() {
    std::vector<json> out;
    for (auto& [name, payload] : h.sink->events())
      if (name == "cloud-headshot-progress") out.push_back(payload);
    return out;
  }
};

HttpAnswer image(std::string bytes) {
  return HttpAnswer{200, "OK", {{"Content-Type", "image/png"}}, std::move(bytes)};
}

TEST_F(HeadshotTest, EachPersonGetsAFileOrAnErrorWithProgressAfterEach) {
  cloud.route("GET", "/ab12.PNG", image("png-bytes"));
  cloud.route("GET", "/teams/7/cd34.jpg", image("jpg-bytes"));
  cloud.route("GET", "/gone.jpg", HttpAnswer{404, "Nope", {}, ""});
  cloud.route("GET", "/odd.jpg", HttpAnswer{599, "", {}, ""});
  const auto rows = download({{"p-1", cloud.base_url() + "/_v/headshot/ab12.PNG"},
                              {"p-2", " teams/7/cd34.jpg "},
                              {"p-3", "  pending "},
                              {"p-4", ""},
                              {"p-5", "gone.jpg"},
                              {"p-6", "odd.jpg"}});
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].file_path, (folder() / "p-1.png").string());
  EXPECT_EQ(testing::read_file(folder() / "p-1.png"), "png-bytes");
  EXPECT_EQ(rows[1].file_path, (folder() / "p-2.jpg").string());
  EXPECT_EQ(testing::read_file(folder() / "p-2.jpg"), "jpg-bytes");
  EXPECT_EQ(rows[2].error, "no headshot on file");
  EXPECT_EQ(rows[3].error, "no headshot on file");
  EXPECT_EQ(rows[4].error, "server returned 404 Not Found");
  EXPECT_EQ(rows[5].error, "server returned 599 <unknown status code>");
  for (auto& r : rows)
    EXPECT_NE(r.file_path.has_value(), r.error.has_value()) << r.person_id;
  EXPECT_EQ(cloud::headshot_download_json(rows[2]).dump(),
            R"({"person_id":"p-3","file_path":null,"error":"no headshot on file"})");

  const auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 4u); // nothing for the two without a picture
  EXPECT_EQ(seen[0].target, "/ab12.PNG");
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[0].header("User-Agent"), "Lumora-Rizovaz/1.0.235");

  const auto events = progress();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[2].dump(),
            R"({"kind":"download","done":3,"total":6,"failed":1,"filename":"p-3"})");
  EXPECT_EQ(events[5].dump(),
            R"({"kind":"download","done":6,"total":6,"failed":4,"filename":"p-6"})");
}

TEST_F(HeadshotTest, AnEmptyListMakesTheFolderAndSendsNothing) {
  EXPECT_TRUE(download({}).empty());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(progress().empty());
}

TEST_F(HeadshotTest, PlainHttpElsewhereIsRefusedWithoutARequest) {
  const std::string elsewhere = fmt::format("http://localhost:{}/a.jpg", cloud.port());
  const auto rows = download({{"p-1", elsewhere}, {"p-2", "http://"}});
  EXPECT_EQ(rows[0].error, "headshot address refused: only https or the photo host");
  EXPECT_EQ(rows[1].error, "network error");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(HeadshotTest, ABodyOverTheCapIsRefusedAndTheEarlierPictureKept) {
  cloud.route("GET", "/p.jpg", image("first picture"));
  ASSERT_TRUE(download({{"p-1", "p.jpg"}})[0].file_path);
  for (bool declared : {true, false}) {
    HttpAnswer big = image(std::string(20u << 20, 'x'));
    if (!declared) {
      big.headers.emplace_back("Transfer-Encoding", "chunked");
      big.body = std::string(1u << 20, 'x');
      big.endless = true;
    }
    cloud.route("GET", "/p.jpg", big);
    const auto rows = download({{"p-1", "p.jpg"}});
    EXPECT_EQ(rows[0].error, "The server sent more than 16 MB; stopped.") << declared;
    EXPECT_EQ(testing::read_file(folder() / "p-1.jpg"), "first picture");
  }
  // Only the picture is in the folder: no temporary file is left behind.
  int files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(folder()))
    ++files;
  EXPECT_EQ(files, 1);
}

// A CA and two server certificates made with the openssl program: "server"
// names 127.0.0.1, "other" only other.example.
struct TestCa {
  testing::TempDir dir;
  TestCa() {
    const std::string d = dir.path().string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    run(fmt::format("openssl req -x509 {} -keyout {}/ca.key -out {}/ca.pem -subj /CN=Test-CA", ec,
                    d, d));
    for (auto [name, alt] :
         {std::pair{"server", "IP:127.0.0.1"}, std::pair{"other", "DNS:other.example"}})
      run(fmt::format("openssl req -x509 {} -keyout {}/{}.key -out {}/{}.pem -subj /CN={} -CA "
                      "{}/ca.pem -CAkey {}/ca.key -addext subjectAltName={} -addext "
                      "basicConstraints=CA:FALSE",
                      ec, d, name, d, name, name, d, d, alt));
  }
  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }
};

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// openssl s_server -WWW: serves the files of its folder over https.
class TlsFileServer {
public:
  TlsFileServer(const fs::path& root, const fs::path& cert, const fs::path& key)
      : port_(free_port()) {
    const std::string accept = fmt::format("127.0.0.1:{}", port_);
    std::vector<std::string> args{"openssl", "s_server",    "-quiet", "-accept",    accept,
                                  "-cert",   cert.string(), "-key",   key.string(), "-WWW"};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 250 && !listening(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~TlsFileServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool listening() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  std::string url(const std::string& file) const {
    return fmt::format("https://127.0.0.1:{}/{}", port_, file);
  }

private:
  int port_;
  pid_t pid_ = -1;
};

TEST_F(HeadshotTest, HttpsWithACertificateForTheHostAndNoOther) {
  TestCa ca;
  testing::TempDir root;
  testing::write_file(root / "face.png", "tls picture");
  api::testing::set_ca_file(ca.dir / "ca.pem");
  struct ResetCa {
    ~ResetCa() { api::testing::set_ca_file({}); }
  } reset_ca;

  {
    TlsFileServer server(root.path(), ca.dir / "server.pem", ca.dir / "server.key");
    ASSERT_TRUE(server.listening());
    const auto rows = download({{"p-1", server.url("face.png")}});
    ASSERT_TRUE(rows[0].file_path) << rows[0].error.value_or("");
    EXPECT_EQ(testing::read_file(*rows[0].file_path), "tls picture");
  }
  {
    TlsFileServer server(root.path(), ca.dir / "other.pem", ca.dir / "other.key");
    ASSERT_TRUE(server.listening());
    const auto rows = download({{"p-2", server.url("face.png")}});
    EXPECT_EQ(rows[0].error, "network error");
    EXPECT_FALSE(fs::exists(folder() / "p-2.png"));
  }
}

} // namespace
} // namespace lumora
