// The loopback media server: byte ranges, the run's token, and the scope.
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/granted_folders.hpp"
#include "lib/media_server.hpp"
#include "platform/paths.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// One HTTP reply split into its parts. A status of 0 means that no complete reply arrived.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  std::string header(std::string_view name) const {
    // The leading line break ties the match to the start of a header line, so "Range" cannot match
    // inside "Content-Range". Names are compared with their exact case.
    const std::string key = "\r\n" + std::string(name) + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos) return "(none)";
    const auto from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
  }
};

// Searches from the end, because the scheme has a colon of its own.
int port_of(const std::string& origin) { return std::stoi(origin.substr(origin.rfind(':') + 1)); }

// Returns -1 when nothing accepts the connection, which the stop test relies on. Otherwise the
// caller owns the descriptor and must close it.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes (or 5 s pass).
std::string talk(int port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return "(no connection)";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  for (;;) {
    // The five seconds cover one wait and start again after each chunk. A request that leaves the
    // connection open therefore costs a full timeout here.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

Reply parse(const std::string& raw) {
  Reply r;
  const auto end = raw.find("\r\n\r\n");
  // The status digits sit at offsets 9 to 11, as in "HTTP/1.1 206", so a reply under 12 characters
  // has no status to read.
  if (end == std::string::npos || raw.size() < 12) return r;
  // Keeps the line break after the last header, so header() finds an end for that one too. The
  // body is whatever follows the blank line, even a second reply.
  r.head = raw.substr(0, end + 2);
  r.body = raw.substr(end + 4);
  r.status = std::stoi(raw.substr(9, 3));
  return r;
}

// A home with one granted folder, plus copies of the same clip in places that were never granted.
// The server's origin and token are read once here, and get() and url() depend on them.
class MediaServerTest : public ::testing::Test {
protected:
  MediaServerTest() {
    shoot = home.path() / "shoot";
    fs::create_directories(shoot);
    grant_folder(shoot); // an opened folder, as the photo listing grants it
    // The values repeat only every 251 bytes and neighbours always differ, so a slice taken a byte
    // off does not match. Byte 10 is 70, for example, and byte 11 is 77.
    for (int i = 0; i < 1000; ++i)
      clip_bytes.push_back(static_cast<char>((i * 7) % 251));
    testing::write_file(shoot / "clip.webm", clip_bytes);
    testing::write_file(shoot / "voice.WAV", "RIFF....WAVE");
    testing::write_file(shoot / "notes.txt", "not media");
    testing::write_file(shoot / "photo.jpg", "\xFF\xD8 not media either");
    // These copies exist and have a media extension, so a refusal for them comes from where they
    // lie and not from a missing or unsuitable file.
    own = *platform::data_dir() / "clip.webm";
    fs::create_directories(own.parent_path());
    testing::write_file(own, clip_bytes);
    thumbs = *platform::cache_dir() / "browse-thumbs" / "0123456789abcdef.mp4";
    fs::create_directories(thumbs.parent_path());
    testing::write_file(thumbs, clip_bytes);
    testing::write_file(elsewhere.path() / "clip.webm", clip_bytes);
    route = server.route();
    port = port_of(route.origin);
  }
  // Grants are kept outside the fixture, so without this they would carry over into the next test
  // in the same process.
  ~MediaServerTest() override { clear_granted_folders(); }

  // The target must be encoded already, and extra must consist of whole header lines, each with
  // its line break. Asking for a close lets talk() finish at once instead of waiting for its
  // timeout.
  Reply get(const std::string& target, const std::string& extra = "",
            const std::string& method = "GET") {
    return parse(talk(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                                "Connection: close\r\n\r\n"));
  }
  std::string url(const fs::path& file) const { return media_url_path(route.token, file); }

  testing::TempHome home;
  testing::TempDir elsewhere;
  fs::path shoot, own, thumbs;
  std::string clip_bytes;
  MediaServer server;
  MediaRoute route;
  int port = 0;
};

TEST_F(MediaServerTest, ListensOnLoopbackWithALongRandomToken) {
  EXPECT_TRUE(route.origin.starts_with("http://127.0.0.1:")) << route.origin;
  EXPECT_GT(port, 0);
  // 48 hexadecimal digits can hold 192 bits.
  EXPECT_EQ(route.token.size(), 48u);
  EXPECT_EQ(route.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const MediaRoute again = server.route();
  EXPECT_EQ(again.origin, route.origin);
  EXPECT_EQ(again.token, route.token);
  // The token belongs to one server object: repeated calls on the first return the same one, while
  // a second server has its own.
  MediaServer other;
  EXPECT_NE(other.route().token, route.token);
}

TEST_F(MediaServerTest, AnswersRangesWithTheirBytes) {
  struct Case {
    std::string range; // "" = no Range header
    int status;
    std::string content_range;
    // The slice of the clip expected as the body. Range ends are inclusive, so 10-19 is ten bytes;
    // an end past the file is cut to 999, which leaves 100 bytes from 900.
    std::size_t first, length;
  } cases[] = {
      {"", 200, "(none)", 0, 1000},
      {"bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-5", 206, "bytes 995-999/1000", 995, 5},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=5000-6000", 416, "bytes */1000", 0, 0},
      {"bytes=1-2,5-6", 200, "(none)", 0, 1000}, // several ranges: the whole file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const Reply r =
        get(url(shoot / "clip.webm"), c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Range"), c.content_range);
    EXPECT_EQ(r.body, clip_bytes.substr(c.first, c.length));
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length));
    // A range starting at 1000 is already past the last byte, 999. That reply has an empty body,
    // so the media headers are not checked for it.
    if (c.status != 416) {
      EXPECT_EQ(r.header("Content-Type"), "video/webm");
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    }
  }
  // HEAD must announce the length a GET would send, here 100, but send no bytes.
  const Reply head = get(url(shoot / "clip.webm"), "Range: bytes=0-99\r\n", "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), "100");
  EXPECT_EQ(head.body, "");
  // Covers an upper-case extension and a query string, neither of which may change which file is
  // served or its type.
  const Reply wav = get(url(shoot / "voice.WAV") + "?v=3");
  EXPECT_EQ(wav.status, 200);
  EXPECT_EQ(wav.header("Content-Type"), "audio/wav");
  EXPECT_EQ(wav.body, "RIFF....WAVE");
}

TEST_F(MediaServerTest, RefusesWithoutTheTokenAndOutsideTheScope) {
  std::string wrong = route.token;
  // Only the last character differs, so a check of the token's length or its beginning would not
  // be enough to pass.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // Uses the same builder as the real URLs, so the cases below differ from a good request only in
  // the token part.
  const std::string clip = media_url_path("", shoot / "clip.webm").substr(1); // the path alone
  struct Case {
    std::string what, target, method;
    int status;
  } cases[] = {
      {"no token", "/" + clip, "GET", 403},
      {"a wrong token", "/" + wrong + "/" + clip, "GET", 403},
      {"a shortened token", "/" + route.token.substr(1) + "/" + clip, "GET", 403},
      {"the token as a query", "/" + clip + "?token=" + route.token, "GET", 403},
      {"a text file", url(shoot / "notes.txt"), "GET", 403},
      {"a photo", url(shoot / "photo.jpg"), "GET", 403},
      {"the data folder", url(own), "GET", 403},
      {"a derived-image folder", url(thumbs), "GET", 403},
      {"a folder nobody opened", url(elsewhere.path() / "clip.webm"), "GET", 403},
      {"a way out by ..", url(shoot / ".." / "data" / "com.lumora.local" / "clip.webm"), "GET",
       403},
      {"a missing file", url(shoot / "gone.webm"), "GET", 404},
      {"a bad escape", url(shoot) + "/clip%2.webm", "GET", 400},
      {"an escaped NUL", url(shoot) + "/clip.webm%00.txt", "GET", 400},
      {"a write", url(shoot / "clip.webm"), "PUT", 405},
  };
  // A missing file inside the granted folder gives 404, while a file outside it gives 403 even
  // though it exists. The broken escapes are added after url() so that they reach the server
  // exactly as written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = get(c.target, "", c.method);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(MediaServerTest, KeepsAConnectionForTheNextRequest) {
  const std::string target = url(shoot / "clip.webm");
  // Both requests go out in one send, and only the second asks for a close. The server must
  // therefore answer the first, keep the connection, and find the second in what it has already
  // received.
  const std::string raw =
      talk(port, "GET " + target + " HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n" + "GET " + target +
                     " HTTP/1.1\r\nRange: bytes=4-7\r\nConnection: close\r\n\r\n");
  const Reply first = parse(raw);
  EXPECT_EQ(first.status, 206);
  // parse() takes everything after the first head as body. The first range is four bytes long, so
  // the second reply starts at offset 4.
  EXPECT_EQ(first.body.substr(0, 4), clip_bytes.substr(0, 4));
  const Reply second = parse(first.body.substr(4));
  EXPECT_EQ(second.status, 206);
  EXPECT_EQ(second.header("Content-Range"), "bytes 4-7/1000");
  EXPECT_EQ(second.body, clip_bytes.substr(4, 4));
}

TEST_F(MediaServerTest, StopClosesThePortAndAConnectionInFlight) {
  const int idle = connect_to(port); // a player that connected and said nothing yet
  ASSERT_GE(idle, 0);
  server.stop();
  EXPECT_EQ(server.origin_if_running(), "");
  EXPECT_EQ(connect_to(port), -1);
  char byte;
  pollfd p{idle, POLLIN, 0};
  // A closed connection counts as readable, so poll returns 1 at once; a timeout would return 0
  // and mean the client was left waiting.
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_LE(::recv(idle, &byte, 1, 0), 0); // closed (or reset) by the server, not left hanging
  ::close(idle);
}

} // namespace
} // namespace lumora
