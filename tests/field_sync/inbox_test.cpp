// The field inbox through the real phone server on loopback: uploads, their
// names, broken bodies, the commit and its catalog run, and the inbox folder.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "child_run.hpp"
#include "commands/field_sync/inbox.hpp"
#include "core/text.hpp"
#include "field_fixture.hpp"
#include "fixtures.hpp"
#include "log_capture.hpp"
#include "platform/paths.hpp"
#include "processing/catalog/ingest.hpp"
#include "processing/catalog/task_state.hpp"
#include "scoped_env.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

namespace stdfs = std::filesystem;
namespace fx = imaging::fixtures;

// Replies are compared byte for byte, so a change of wording or of key order in the server's JSON
// fails these tests.
const std::string kCutText = R"({"error":"Rizovaz didn't get the whole file. Send it again."})";
const std::string kNamesText = R"({"error":"folder and name required"})";

// The bytes of a large upload: position-dependent, so a lost or repeated piece shows.
char pattern_byte(std::uint64_t i) { return static_cast<char>((i * 131 + (i >> 13)) & 0xff); }

// Resident memory of this process in bytes.
std::uint64_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  // The first two fields of statm are the total and the resident size, both in pages. The total is
  // read just to get past it.
  std::uint64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The peak resident memory since the last reset, when the kernel lets it be reset.
std::optional<std::uint64_t> peak_resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The line reads like "VmHWM:   51200 kB". Cutting the six characters of the label leaves
  // blanks, which stoull skips, and it stops at " kB". 51200 then becomes 52428800 bytes.
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return std::nullopt;
}
// Writing 5 to clear_refs sets the peak back to the present resident size. The flush pushes the
// write out here, so a kernel that refuses it shows in the stream's state before the result is
// read.
bool reset_peak_resident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// Sends head and body, then hangs up (the server sees the end of the stream).
std::string send_then_close(int port, const std::string& head, const std::string& body) {
  return raw_exchange(port, head + body, std::chrono::seconds(10), true);
}

// Takes what follows the first blank line; the 4 skips its two line ends. A reply without a
// complete head gives an empty string, which then fails the comparison with the expected body.
std::string reply_body(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// Every entry of folder, hidden ones included, by name.
std::set<std::string> entries(const stdfs::path& folder) {
  std::set<std::string> out;
  // With an error code a folder that does not exist gives an empty set instead of throwing. Tests
  // can therefore poll a folder the server has yet to make, but an empty result does not tell a
  // missing folder from an empty one.
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(folder, ec))
    out.insert(e.path().filename().string());
  return out;
}

// Points the server's inbox setting at a folder under the test's own directory. That folder is not
// created here, so a test that needs it to stand beforehand makes it, and the others see whether
// the server does.
class InboxTest : public SyncServerTest {
protected:
  // The base class is built before these members, so its database and directory are ready when
  // data and inbox are initialised from them.
  InboxTest() : data(*h.app.db), inbox(dir / "inbox") {
    data.setting("field_inbox_dir", inbox.string());
    // This flag belongs to the process and not to the fixture, so it is cleared for tests that
    // share a process.
    processing::catalog::catalog_busy.store(false);
  }

  // The query goes in as the caller wrote it, already percent-encoded, because the encoding is
  // part of what the tests check. A failed connection gives an empty result, so callers test it
  // before they read the status.
  httplib::Result upload(const std::string& query, const std::string& bytes) {
    return client().Post(("/field/inbox?" + query).c_str(), with_token(), bytes,
                         "application/octet-stream");
  }
  httplib::Result commit(const std::string& query) {
    return client().Post(("/field/inbox/commit?" + query).c_str(), with_token(), "", "");
  }
  // Two small photos into "Game 1" through the route, named {prefix}1.jpg and {prefix}2.jpg.
  void send_photos(const std::string& prefix) {
    std::vector<std::uint8_t> rgb(24 * 16 * 3);
    for (int seed = 1; seed <= 2; ++seed) {
      // The seed shifts the pattern, so the two photos differ from each other. The prefix plays no
      // part in the pixels: p1.jpg and q1.jpg hold the same picture, which the tests of existing
      // assets rely on.
      for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 53) % 251);
      const auto jpeg = fx::jpeg(24, 16, rgb);
      auto res = upload("folder=Game%201&name=" + prefix + std::to_string(seed) + ".jpg",
                        std::string(jpeg.begin(), jpeg.end()));
      // A failed ASSERT leaves this helper alone; the calling test carries on after it.
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200) << res->body;
    }
  }
  // The length is what the head promises and is not tied to what is sent. Tests promise 1000 bytes
  // and send 500 to make a cut upload, or promise more than could arrive to keep one open.
  std::string head(const std::string& target, std::uint64_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-catalog-token: " + kToken +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  TempHome home; // the catalog's derivative store lands inside the test
  FieldData data;
  stdfs::path inbox;
};

TEST_F(InboxTest, NamesFromThePhoneAreCleanedBeforeAnythingIsWritten) {
  start();
  struct Case {
    const char* query;
    int status;
    std::string body;
    const char* saved; // relative to the inbox, when a file is saved
  };
  // The path goes into the expected JSON unescaped, which holds as long as the temporary folder's
  // name has no character JSON must escape.
  const std::string saved_prefix = R"({"ok":true,"path":")" + inbox.string();
  // Slashes, backslashes and colons become dashes, and a plus sign decodes to a space that is
  // trimmed at the ends: "+++b.jpg++" is saved as "b.jpg". Dots are judged after that, so
  // "..%2Fx.jpg" becomes the plain name "..-x.jpg", while "+..+" trims to ".." and is refused.
  const Case cases[] = {
      {"folder=Game%201%2F2&name=a.jpg", 200, saved_prefix + R"(/Game 1-2/a.jpg","bytes":5})",
       "Game 1-2/a.jpg"},
      {"folder=Game&name=..%2Fx.jpg", 200, saved_prefix + R"(/Game/..-x.jpg","bytes":5})",
       "Game/..-x.jpg"},
      {"folder=Game&name=+++b.jpg++", 200, saved_prefix + R"(/Game/b.jpg","bytes":5})",
       "Game/b.jpg"},
      {"folder=Game&name=...", 200, saved_prefix + R"(/Game/...","bytes":5})", "Game/..."},
      {"folder=Game&name=.hidden.jpg", 200, saved_prefix + R"(/Game/.hidden.jpg","bytes":5})",
       "Game/.hidden.jpg"},
      {"folder=a%3Ab%5Cc&name=c%3Ad.jpg", 200, saved_prefix + R"(/a-b-c/c-d.jpg","bytes":5})",
       "a-b-c/c-d.jpg"},
      {"folder=Game&name=..", 400, kNamesText, nullptr},
      {"folder=Game&name=+..+", 400, kNamesText, nullptr},
      {"folder=Game&name=.", 400, kNamesText, nullptr},
      {"folder=Game&name=+++", 400, kNamesText, nullptr},
      {"folder=Game&name=", 400, kNamesText, nullptr},
      {"folder=Game", 400, kNamesText, nullptr},
      {"name=a.jpg", 400, kNamesText, nullptr},
      {"folder=..&name=a.jpg", 400, kNamesText, nullptr},
      // A NUL ends the name at the system: this part file would be the saved ".hidden.jpg".
      {"folder=Game&name=hidden.jpg%00", 400, kNamesText, nullptr},
      {"folder=Game%00&name=a.jpg", 400, kNamesText, nullptr},
      // With the inbox set to the home folder a hidden batch folder is the home's own.
      {"folder=.ssh&name=authorized_keys", 400, kNamesText, nullptr},
      {"folder=+.local%2Fbin&name=tool", 400, kNamesText, nullptr},
      {"folder=...&name=a.jpg", 400, kNamesText, nullptr},
      // The shape of a part file: it would be renamed over another upload's.
      {"folder=Game&name=.b.jpg.0.part", 400, kNamesText, nullptr},
      {"folder=Game&name=.b.jpg.18446744073709551615.part", 400, kNamesText, nullptr},
      {"folder=Game&name=.x.7.part", 400, kNamesText, nullptr},
      {"folder=Game&name=.b.jpg.part", 200, saved_prefix + R"(/Game/.b.jpg.part","bytes":5})",
       "Game/.b.jpg.part"},
      {"folder=Game&name=b.jpg.0.part", 200, saved_prefix + R"(/Game/b.jpg.0.part","bytes":5})",
       "Game/b.jpg.0.part"},
      {"folder=Game&name=.b.jpg.1x.part", 200, saved_prefix + R"(/Game/.b.jpg.1x.part","bytes":5})",
       "Game/.b.jpg.1x.part"},
  };
  // The cases share one inbox and nothing is removed between them, so the listings after the loop
  // add up what all of them left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = upload(c.query, "hello");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    if (c.saved) {
      EXPECT_EQ(read_file(inbox / c.saved), "hello");
    }
  }
  // Nothing but the saved files: no part file, no folder for a refused name.
  EXPECT_EQ(entries(inbox), (std::set<std::string>{"Game 1-2", "Game", "a-b-c"}));
  EXPECT_EQ(entries(inbox / "Game"),
            (std::set<std::string>{"..-x.jpg", "b.jpg", "...", ".hidden.jpg", ".b.jpg.part",
                                   "b.jpg.0.part", ".b.jpg.1x.part"}));
}

TEST_F(InboxTest, ANameAsLongAsTheFolderTakesIsSaved) {
  start();
  // The file system's limit is 255 bytes a name; the part file's own name is longer.
  std::string umlauts;
  // Each character takes two bytes, and the loop keeps 4 free for the ending. The last one is
  // added at 248 bytes, since 248 + 2 + 4 is 254; at 250 the sum is 256 and the loop stops. With
  // ".jpg" the name has 254 bytes but only 129 characters.
  while (umlauts.size() + 2 + 4 <= 255)
    umlauts += "\xc3\xbc";
  umlauts += ".jpg";
  struct Case {
    std::string name;
    int status;
    const char* error; // the body when refused
  };
  // 251 + 4 bytes is exactly the limit of 255, and 252 + 4 is one over it. The refused name must
  // get the system's own error for the final name, not one caused by the longer part name.
  const Case cases[] = {
      {std::string(251, 'a') + ".jpg", 200, nullptr},
      {umlauts, 200, nullptr},
      {std::string(252, 'b') + ".jpg", 500, R"({"error":"write: File name too long"})"},
  };
  std::set<std::string> saved;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    std::string query = "folder=Long&name=";
    // Every byte is encoded, letters too. Unsigned matters: 0xC3 in a signed char would be
    // negative and not print as two hex digits.
    for (unsigned char ch : c.name)
      query += fmt::format("%{:02X}", ch);
    auto res = upload(query, "long named");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    if (c.error) {
      EXPECT_EQ(res->body, c.error);
    } else {
      EXPECT_EQ(read_file(inbox / "Long" / c.name), "long named");
      saved.insert(c.name);
    }
  }
  // The refused name is not in the set, so this also shows that its attempt left nothing in the
  // folder.
  EXPECT_EQ(entries(inbox / "Long"), saved); // no part file left behind

  // While it arrives, the part file of a long name is still valid text: a
  // drive that stores names as Unicode refuses a character cut in half.
  std::string odd = "a" + umlauts; // the shortened name would end inside a character
  // The leading "a" moves the two-byte characters from even to odd offsets, so a cut at an even
  // length falls inside one. Dropping two bytes brings the name from 255 to 253, within the limit.
  odd.resize(odd.size() - 2);
  std::string target = "/field/inbox?folder=Odd&name=";
  for (unsigned char ch : odd)
    target += fmt::format("%{:02X}", ch);
  const int s = connect_loopback(port);
  ASSERT_GE(s, 0);
  // 1000 bytes are promised and 4 sent, so the upload stays open and its part file can be looked
  // at.
  const std::string start_of = head(target, 1000) + "half";
  ::send(s, start_of.data(), start_of.size(), MSG_NOSIGNAL);
  // Without this wait the loop below could run over an empty folder and check nothing.
  EXPECT_TRUE(eventually([&] { return !entries(inbox / "Odd").empty(); }, std::chrono::seconds(5)));
  for (const std::string& name : entries(inbox / "Odd"))
    EXPECT_TRUE(is_valid_utf8(name)) << name;
  ::close(s);
}

TEST_F(InboxTest, AnInboxSetAsARelativePathIsRefusedAndNothingLandsInTheWorkingFolder) {
  start();
  const stdfs::path before = stdfs::current_path();
  // The folder the relative setting would lead to is made on purpose. A server that resolved the
  // setting against the working folder would then find a place to write, and the check at the end
  // would see the file.
  stdfs::create_directories(dir / "cwd/Field Inbox/Game");
  stdfs::current_path(dir / "cwd");
  // The working folder belongs to the whole process. The destructor puts it back even when an
  // ASSERT returns early, so later tests do not run inside this one's directory.
  struct Restore {
    stdfs::path to;
    ~Restore() { stdfs::current_path(to); }
  } restore{before};
  // The tilde is not expanded either: "~/Field Inbox" is refused like the other two, and the
  // message repeats the setting as it was written.
  for (const char* setting : {"Field Inbox", "./Field Inbox", "~/Field Inbox"}) {
    SCOPED_TRACE(setting);
    data.setting("field_inbox_dir", setting);
    const std::string refused = std::string(R"({"error":"The field inbox folder ')") + setting +
                                R"(' is not a full path — choose the inbox folder in the )"
                                R"(pairing panel"})";
    auto res = upload("folder=Game&name=a.jpg", "relative");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, refused);
    // The commit must refuse with the same text, before it looks for the batch folder, which does
    // exist under the working folder here.
    res = commit("folder=Game");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, refused);
  }
  // A folder called "~" would show up here.
  EXPECT_EQ(entries(dir / "cwd"), (std::set<std::string>{"Field Inbox"}));
  EXPECT_TRUE(entries(dir / "cwd/Field Inbox/Game").empty());
}

TEST_F(InboxTest, LengthRulesComeAfterTheNamesAndGetPostIsUnknown) {
  start();
  struct Case {
    std::string request;
    const char* status_line;
    std::string body;
  };
  const std::string token = "x-catalog-token: " + kToken + "\r\n";
  // The second case breaks two rules at once, with no folder and no body, and must get the answer
  // about names. That fixes the order of the checks. The GET cases carry a valid token, so their
  // 404 is about the method and not about access.
  const Case cases[] = {
      {head("/field/inbox?folder=Game&name=a.jpg", 0), "HTTP/1.1 400", R"({"error":"empty body"})"},
      {head("/field/inbox?name=a.jpg", 0), "HTTP/1.1 400", kNamesText},
      {"POST /field/inbox?folder=Game&name=a.jpg HTTP/1.1\r\nHost: x\r\n" + token +
           "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 411", R"({"error":"content-length required"})"},
      {"GET /field/inbox?folder=Game&name=a.jpg HTTP/1.1\r\nHost: x\r\n" + token + "\r\n",
       "HTTP/1.1 404", R"({"error":"unknown endpoint"})"},
      {"GET /field/inbox/commit?folder=Game HTTP/1.1\r\nHost: x\r\n" + token + "\r\n",
       "HTTP/1.1 404", R"({"error":"unknown endpoint"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
    const std::string reply = raw_exchange(port, c.request, std::chrono::seconds(10));
    EXPECT_TRUE(reply.starts_with(c.status_line)) << reply;
    EXPECT_EQ(reply_body(reply), c.body);
  }
  // A refusal is heard even while the phone is still sending a large body.
  auto res = upload("folder=Game&name=..", std::string(8 << 20, 'z'));
  // A server that hung up while the 8 MB were still on their way could leave the client with a
  // send error and no reply, so the result itself is part of the check.
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, kNamesText);
  EXPECT_FALSE(stdfs::exists(inbox / "Game"));
}

// A phone that asks before sending its body is refused before it sends a
// byte when its names or length will not do, and asked for it when they will.
TEST_F(InboxTest, AnUploadAskingToContinueHearsTheRefusalBeforeItsBody) {
  using namespace std::chrono_literals;
  start();
  // The first pair of braces takes the query and the second a whole header line with its line end,
  // so a case can send Content-Length or Transfer-Encoding. The text is built at run time, which
  // is why it is formatted through fmt::runtime.
  const std::string ask = "POST /field/inbox?{} HTTP/1.1\r\nHost: x\r\nx-catalog-token: " + kToken +
                          "\r\nExpect: 100-continue\r\n{}\r\n";
  const struct {
    const char* query;
    const char* length;
    const char* status_line;
    std::string body;
  } cases[] = {
      {"folder=Game&name=..", "Content-Length: 1048576\r\n", "HTTP/1.1 400", kNamesText},
      {"name=a.jpg", "Content-Length: 1048576\r\n", "HTTP/1.1 400", kNamesText},
      {"folder=Game&name=a.jpg", "Content-Length: 0\r\n", "HTTP/1.1 400",
       R"({"error":"empty body"})"},
      {"folder=Game&name=a.jpg", "Transfer-Encoding: chunked\r\n", "HTTP/1.1 411",
       R"({"error":"content-length required"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + std::string(" ") + c.length);
    // No body is ever sent here. A server that waited for it would use up the 3 seconds given to
    // the exchange, so a limit of 2 seconds tells a prompt refusal from one that came late.
    const auto began = std::chrono::steady_clock::now();
    const std::string reply =
        raw_exchange(port, fmt::format(fmt::runtime(ask), c.query, c.length), 3s);
    EXPECT_TRUE(reply.starts_with(c.status_line)) << reply;
    EXPECT_EQ(reply_body(reply), c.body);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  }
  // Two of the cases name a good folder and fail on the length alone, so this shows that the
  // folder is not made before the length is accepted.
  EXPECT_FALSE(stdfs::exists(inbox / "Game"));

  // Names that will do: asked for the body, which is then saved.
  const int s = connect_loopback(port);
  ASSERT_GE(s, 0);
  const std::string head =
      fmt::format(fmt::runtime(ask), "folder=Game&name=a.jpg", "Content-Length: 5\r\n");
  ASSERT_EQ(::send(s, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string got;
  // Collects bytes until the text holds the wanted end, which may arrive split over several reads.
  // It also returns, without a word, after 3 seconds of silence or when the connection ends; the
  // checks on the collected text then fail.
  auto read_until = [&](std::string_view end) {
    char buf[4096];
    while (got.find(end) == std::string::npos) {
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) return;
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
    }
  };
  read_until("\r\n\r\n");
  // Equality, not a prefix: nothing but the interim answer may arrive before the body has been
  // sent.
  EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
  ::send(s, "hello", 5, MSG_NOSIGNAL);
  // The interim answer is dropped so that the next check sees the final status line at the start.
  // The closing brace of the JSON body marks the end of that reply.
  got.clear();
  read_until("}");
  ::close(s);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_EQ(read_file(inbox / "Game" / "a.jpg"), "hello");
}

TEST_F(InboxTest, ALargeUploadStreamsToDiskAndCommitsWhole) {
  start();
  // 200 * 1024 * 1024 is 209715200, the byte count expected in the reply below.
  constexpr std::uint64_t kSize = 200ull * 1024 * 1024;
  constexpr std::size_t kPiece = 256 * 1024;

  // Sampled as it runs, and the kernel's own peak where it can be reset.
  const bool peak_known = reset_peak_resident();
  // The baseline is the larger of the present size and the peak, so memory the process had already
  // used does not count as growth caused by the upload.
  const std::uint64_t before = std::max(resident_bytes(), peak_resident_bytes().value_or(0));
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> sampled{0};
  // Sampling every 2 ms gives a figure even where the kernel's peak cannot be reset. Just this
  // thread writes the sampled value, so reading it and storing the larger one needs no further
  // locking.
  std::thread sampler([&] {
    while (!done) {
      sampled = std::max<std::uint64_t>(sampled, resident_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::string piece(kPiece, '\0');
  auto res = client().Post(
      "/field/inbox?folder=Big&name=huge.jpg", with_token(), kSize,
      [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Client and server share this process, so the client's memory counts too. It therefore
        // fills one 256 KB buffer again and again; the library calls back with a higher offset
        // until the whole length has been sent.
        const std::size_t n = std::min(length, kPiece);
        for (std::size_t i = 0; i < n; ++i)
          piece[i] = pattern_byte(offset + i);
        return sink.write(piece.data(), n);
      },
      "application/octet-stream");
  // The sampler is stopped and joined before the first ASSERT, because an early return with a
  // running thread would end the whole process.
  done = true;
  sampler.join();
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body, R"({"ok":true,"path":")" + (inbox / "Big/huge.jpg").string() +
                           R"(","bytes":209715200})");

  std::uint64_t peak = sampled;
  if (peak_known) peak = std::max(peak, peak_resident_bytes().value_or(0));
  // The values are unsigned, so a peak below the baseline must become 0 and not wrap to a huge
  // number.
  const std::uint64_t growth = peak > before ? peak - before : 0;
  RecordProperty("peak_growth_bytes", std::to_string(growth));
  // Held whole, the body alone would add 200 MB.
  EXPECT_LT(growth, 40ull * 1024 * 1024) << "peak grew by " << growth << " bytes";

  EXPECT_EQ(entries(inbox / "Big"), (std::set<std::string>{"huge.jpg"}));
  ASSERT_EQ(stdfs::file_size(inbox / "Big/huge.jpg"), kSize);
  std::ifstream in(inbox / "Big/huge.jpg", std::ios::binary);
  std::string got(kPiece, '\0');
  std::uint64_t offset = 0;
  std::uint64_t mismatches = 0;
  // A read that meets the end of the file reports failure but still delivers the bytes it got.
  // Checking gcount keeps such a shorter last piece in the comparison.
  while (in.read(got.data(), kPiece) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i)
      mismatches += got[static_cast<std::size_t>(i)] != pattern_byte(offset + i);
    offset += static_cast<std::uint64_t>(in.gcount());
  }
  // The offset after the last piece is the number of bytes compared, so an early end of reading
  // cannot pass as a match.
  EXPECT_EQ(offset, kSize);
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(InboxTest, ACutBodyLeavesNothingAndLogsBothCounts) {
  start();
  stdfs::create_directories(inbox / "Game");
  // One of the cut uploads below uses this name. Its content must still be there at the end, so
  // the server may not touch the final name before the body is complete.
  write_file(inbox / "Game/kept.jpg", "the earlier whole file");
  const std::string half(500, 'z');

  // A phone that hangs up half-way hears nothing more; the log tells of it.
  struct Case {
    const char* query;
    const char* log_line;
  };
  const Case hang_ups[] = {
      {"folder=Game&name=x.jpg",
       R"(field inbox: Some("x.jpg") in Some("Game") cut off at 500 of 1000 bytes )"
       R"((the connection ended or stalled before the body did), not saved)"},
      // An earlier upload of that name stays as it was.
      {"folder=Game&name=kept.jpg",
       R"(field inbox: Some("kept.jpg") in Some("Game") cut off at 500 of 1000 bytes)"},
      {"folder=Game&name=q%22%5C.jpg",
       R"(field inbox: Some("q\"\\.jpg") in Some("Game") cut off at 500 of 1000 bytes)"},
      // A line break in a name cannot start a log line of its own.
      {"folder=Game&name=a%0Afield%20inbox%3A%20forged%09%01.jpg",
       R"(field inbox: Some("a\nfield inbox: forged\t\u{1}.jpg") in Some("Game") cut off at 500)"},
  };
  for (const Case& c : hang_ups) {
    SCOPED_TRACE(c.query);
    LogCapture log;
    send_then_close(port, head(std::string("/field/inbox?") + c.query, 1000), half);
    // The exchange ends on this side first, and the server notes the cut on a thread of its own,
    // so the line is waited for.
    EXPECT_TRUE(eventually([&] { return log.contains(c.log_line); }, std::chrono::seconds(5)))
        << log.text();
  }

  // A phone that stalls half-way hears the answer once the server stops
  // waiting; a refused name is answered as such, since names come first.
  LogCapture log;
  // Both stalled uploads run at the same time, so the server's wait for missing bytes is spent
  // once, not twice. The 20 seconds must stay longer than that wait, or the exchange gives up
  // before the answer comes. The shared body outlives both, as each future is collected before the
  // test ends.
  auto stalled = [&](const char* query) {
    return std::async(std::launch::async, [this, query, &half] {
      return raw_exchange(port, head(std::string("/field/inbox?") + query, 1000) + half,
                          std::chrono::seconds(20));
    });
  };
  auto cut = stalled("folder=Game&name=x.jpg");
  auto refused = stalled("folder=Game&name=..");
  const std::string cut_reply = cut.get();
  EXPECT_TRUE(cut_reply.starts_with("HTTP/1.1 400")) << cut_reply;
  EXPECT_EQ(reply_body(cut_reply), kCutText);
  EXPECT_TRUE(log.contains(R"(field inbox: Some("x.jpg") in Some("Game") cut off at 500 of 1000)"))
      << log.text();
  const std::string refused_reply = refused.get();
  EXPECT_TRUE(refused_reply.starts_with("HTTP/1.1 400")) << refused_reply;
  EXPECT_EQ(reply_body(refused_reply), kNamesText);
  // Being refused for its name, that upload must not be logged as cut off as well, although its
  // body was just as incomplete.
  EXPECT_FALSE(log.contains(R"(Some(".."))")) << log.text();

  EXPECT_EQ(entries(inbox / "Game"), (std::set<std::string>{"kept.jpg"}));
  EXPECT_EQ(read_file(inbox / "Game/kept.jpg"), "the earlier whole file");
}

TEST_F(InboxTest, ShutDownEndsAnUploadStillArriving) {
  start();
  const int s = connect_loopback(port);
  ASSERT_GE(s, 0);
  // The promised length, 2 to the power of 40 bytes, cannot be reached. At 16 KB every 20 ms the
  // phone sends about 24 MB in its 30 seconds, so the upload is still open when the stop comes.
  const std::string start_of = head("/field/inbox?folder=Game&name=slow.jpg", 1ull << 40);
  ASSERT_EQ(::send(s, start_of.data(), start_of.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(start_of.size()));
  // A phone that keeps sending, slowly, for longer than anyone waits to quit.
  std::atomic<bool> stop_sending{false};
  // Bytes keep coming all the time, so the upload never counts as stalled and a limit on silence
  // would not end it. The phone stops when told to, when the connection breaks, or after 30
  // seconds.
  std::thread phone([&] {
    const std::string piece(16 * 1024, 'z');
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stop_sending && std::chrono::steady_clock::now() < end) {
      if (::send(s, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The part file in the folder proves that the server is in the middle of the body before the
  // stop is asked for.
  ASSERT_TRUE(
      eventually([&] { return !entries(inbox / "Game").empty(); }, std::chrono::seconds(5)));

  LogCapture log;
  const auto before = std::chrono::steady_clock::now();
  // The call itself is timed while the phone is still sending. The log line and the folder are
  // checked later without waiting, so the upload must be over and its part file removed by the
  // time this returns.
  h.app.shutdown.request_stop(); // what the application's end does, server first
  const auto took = std::chrono::steady_clock::now() - before;
  stop_sending = true;
  phone.join();
  ::close(s);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(log.contains(R"(field inbox: Some("slow.jpg") in Some("Game") cut off at )"))
      << log.text();
  EXPECT_TRUE(entries(inbox / "Game").empty());
}

TEST_F(InboxTest, ANameShapedLikeALivePartFileCannotReplaceIt) {
  start();
  const std::string first(1000, 'A');
  const int s = connect_loopback(port);
  ASSERT_GE(s, 0);
  const std::string start_of =
      head("/field/inbox?folder=Game&name=a.jpg", 1000) + first.substr(0, 500);
  ASSERT_EQ(::send(s, start_of.data(), start_of.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(start_of.size()));
  ASSERT_TRUE(
      eventually([&] { return !entries(inbox / "Game").empty(); }, std::chrono::seconds(5)));
  // The name is read from the folder, where it is the single entry, so the test does not depend on
  // how part files are numbered.
  const std::string live = *entries(inbox / "Game").begin();
  ASSERT_TRUE(live.ends_with(".part")) << live;

  // Renamed over the live part, this body would be what the first upload saves.
  auto res = upload("folder=Game&name=" + live, "the other phone's bytes");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, kNamesText);

  // The first upload now gets its other 500 bytes. It must finish as if the second request had
  // never been made, with 1000 bytes of its own.
  const std::string rest = first.substr(500);
  ASSERT_EQ(::send(s, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
  std::string reply;
  char buf[4096];
  // Reads until the server closes the connection or the read fails, so the whole reply is
  // collected whatever pieces it comes in.
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<std::size_t>(n));
  ::close(s);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_EQ(read_file(inbox / "Game/a.jpg"), first);
  EXPECT_EQ(entries(inbox / "Game"), (std::set<std::string>{"a.jpg"}));
}

TEST_F(InboxTest, PartFilesAnEarlierRunLeftAreSweptAtTheFirstRequest) {
  start();
  // The sweep goes by the time of the last write. Two hours back lies before this run's start,
  // while files written by the test just now count as possibly still in use.
  const auto earlier = stdfs::file_time_type::clock::now() - std::chrono::hours(2);
  const stdfs::path other = dir / "other inbox";
  struct Entry {
    stdfs::path path;
    bool old;   // last written before this run
    bool stays; // after the sweep
  };
  // Each inbox is swept at its first request: a commit for one, an upload for the other.
  const Entry kept_and_gone[] = {
      {inbox / "Game/.a.jpg.3.part", true, false},
      {inbox / "Other/.c d.jpg.0.part", true, false},
      {other / "Game/.b.jpg.12.part", true, false},
      {inbox / "Game/.e.jpg.4.part", false, true}, // another computer's live upload
      {inbox / "Game/notes.part", true, true},
      {inbox / "Game/.f.jpg.part", true, true},
      {inbox / "Game/kept.jpg", true, true},
      {inbox / ".hidden/.g.jpg.1.part", true, true},
      {inbox / ".h.jpg.2.part", true, true}, // not in a batch folder
      {inbox / "Game/Deeper/.i.jpg.5.part", true, true},
  };
  for (const Entry& e : kept_and_gone) {
    stdfs::create_directories(e.path.parent_path());
    write_file(e.path, "left");
    // The time is set after the content, because writing the file would bring it up to date again.
    if (e.old) stdfs::last_write_time(e.path, earlier);
  }
  stdfs::create_directories(inbox / ".j.jpg.6.part"); // a folder of that shape
  stdfs::last_write_time(inbox / ".j.jpg.6.part", earlier);
  stdfs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere/target", "not ours");
  stdfs::create_symlink(dir / "elsewhere/target", inbox / "Game/.k.jpg.7.part");
  // The link leads to a folder with an old file of exactly the swept shape. A sweep that followed
  // linked folders would delete it outside the inbox.
  stdfs::create_directory_symlink(dir / "elsewhere", inbox / "Linked");
  write_file(dir / "elsewhere/.l.jpg.8.part", "not ours either");
  stdfs::last_write_time(dir / "elsewhere/.l.jpg.8.part", earlier);

  LogCapture log;
  auto res = commit("folder=Game");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202) << res->body;
  // The catalog run the commit started is let finish before the setting moves to the other inbox.
  h.app.tasks.wait_idle();
  data.setting("field_inbox_dir", other.string());
  res = upload("folder=Game&name=new.jpg", "new");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;

  for (const Entry& e : kept_and_gone)
    EXPECT_EQ(stdfs::exists(e.path), e.stays) << e.path;
  EXPECT_TRUE(stdfs::is_directory(inbox / ".j.jpg.6.part"));
  EXPECT_TRUE(stdfs::is_symlink(inbox / "Game/.k.jpg.7.part"));
  EXPECT_EQ(read_file(dir / "elsewhere/target"), "not ours");
  EXPECT_TRUE(stdfs::exists(dir / "elsewhere/.l.jpg.8.part"));
  // The two are .a.jpg.3.part and .c d.jpg.0.part. They lie in different batch folders, so a
  // commit for Game sweeps the whole inbox and not just its own folder.
  EXPECT_TRUE(
      log.contains("field inbox: removed 2 part files left by an earlier run in " + inbox.string()))
      << log.text();
  EXPECT_TRUE(
      log.contains("field inbox: removed 1 part files left by an earlier run in " + other.string()))
      << log.text();
}

TEST_F(InboxTest, ACutFirstUploadLeavesNoFolderForACommitToCatalog) {
  start();
  // An empty folder that was there first. It looks the same as one left by a cut upload, so the
  // server has to know which folders it made itself.
  stdfs::create_directories(inbox / "Made earlier");
  for (const char* folder : {"Fresh", "Made%20earlier"}) {
    SCOPED_TRACE(folder);
    LogCapture log;
    send_then_close(port, head(std::string("/field/inbox?name=a.jpg&folder=") + folder, 1000),
                    std::string(500, 'z'));
    EXPECT_TRUE(eventually([&] { return log.contains("cut off at 500 of 1000 bytes"); },
                           std::chrono::seconds(5)))
        << log.text();
  }
  // The folder the cut upload made is gone again (just after its log line);
  // the one that stood before it stays.
  EXPECT_TRUE(eventually([&] { return entries(inbox) == std::set<std::string>{"Made earlier"}; },
                         std::chrono::seconds(5)))
      << fmt::format("{}", fmt::join(entries(inbox), ", "));
  EXPECT_TRUE(entries(inbox / "Made earlier").empty());
  // Had the folder stayed, this commit would be accepted and run over an empty batch.
  auto res = commit("folder=Fresh");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, R"({"error":"no such inbox folder"})");

  // A cut upload into a new folder of a new inbox takes the inbox away too.
  const stdfs::path nested = dir / "new/inbox";
  data.setting("field_inbox_dir", nested.string());
  LogCapture log;
  send_then_close(port, head("/field/inbox?folder=Game&name=a.jpg", 1000), std::string(10, 'z'));
  EXPECT_TRUE(eventually([&] { return log.contains("cut off at 10 of 1000 bytes"); },
                         std::chrono::seconds(5)))
      << log.text();
  EXPECT_TRUE(eventually([&] { return !stdfs::exists(dir / "new"); }, std::chrono::seconds(5)));
}

TEST_F(InboxTest, TheSameNameTwiceKeepsTheSecond) {
  start();
  ASSERT_EQ(upload("folder=Game&name=a.jpg", "first upload")->status, 200);
  ASSERT_EQ(upload("folder=Game&name=a.jpg", "second")->status, 200);
  EXPECT_EQ(read_file(inbox / "Game/a.jpg"), "second");
  EXPECT_EQ(entries(inbox / "Game"), (std::set<std::string>{"a.jpg"}));
}

TEST_F(InboxTest, AFileStandingAtAPartNameIsLeftAsItWas) {
  start();
  // Names the phone may send, or another computer's uploads into a shared
  // inbox: the part numbers start again at every launch.
  stdfs::create_directories(inbox / "Game");
  // Numbers 0 to 1023 are all taken before the upload starts. The files were written just now, so
  // the sweep at the first request leaves them, and the upload has to get by without using any of
  // those names.
  constexpr int kStanding = 1024;
  for (int n = 0; n < kStanding; ++n)
    write_file(inbox / "Game" / (".a.jpg." + std::to_string(n) + ".part"), std::to_string(n));
  auto res = upload("folder=Game&name=a.jpg", "new");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(read_file(inbox / "Game/a.jpg"), "new");
  // 1024 standing files and the new photo make 1025; a part file left over would make it 1026.
  EXPECT_EQ(entries(inbox / "Game").size(), static_cast<std::size_t>(kStanding + 1));
  for (int n = 0; n < kStanding; ++n) {
    const stdfs::path standing = inbox / "Game" / (".a.jpg." + std::to_string(n) + ".part");
    ASSERT_TRUE(stdfs::exists(standing)) << standing;
    // Each file holds its own number, so one that was overwritten or swapped with another shows.
    ASSERT_EQ(read_file(standing), std::to_string(n)) << standing;
  }
}

TEST_F(InboxTest, FailedFolderOrWriteAnswers500AndLeavesNoPartFile) {
  start();
  stdfs::create_directories(inbox / "Game/taken.jpg"); // a folder where the file would go
  write_file(inbox / "Flat", "a file where the batch folder would go");
  struct Case {
    const char* query;
    std::string body;
  };
  // The start of the error tells the stage that failed: "mkdir" for the batch folder, "write" for
  // the file. In the first case the folder is fine and the name is taken by a directory, so a part
  // file could have been left behind.
  const Case cases[] = {
      {"folder=Game&name=taken.jpg", R"({"error":"write: Is a directory"})"},
      {"folder=Flat&name=a.jpg", R"({"error":"mkdir: Not a directory"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = upload(c.query, "bytes");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, c.body);
  }
  EXPECT_EQ(entries(inbox / "Game"), (std::set<std::string>{"taken.jpg"}));
  EXPECT_TRUE(stdfs::is_regular_file(inbox / "Flat"));
}

TEST_F(InboxTest, ADiskThatFillsMidUploadAnswersTheWriteErrorAndKeepsTheEarlierFile) {
  start();
  ASSERT_EQ(upload("folder=Game&name=a.jpg", "the earlier whole file")->status, 200);
  // The kernel's file-size limit stands in for a full disk: writes past it fail.
  struct FileSizeLimit {
    FileSizeLimit() {
      ::getrlimit(RLIMIT_FSIZE, &saved);
      // By default this signal ends the process when a write passes the limit. With it ignored the
      // write fails with EFBIG, which reads "File too large" in the reply.
      old_handler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit small = saved;
      // The soft limit alone is lowered, to 1 MB. The hard limit stays, so the destructor can
      // raise the soft one again without special rights.
      small.rlim_cur = 1 << 20;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, old_handler);
    }
    rlimit saved{};
    void (*old_handler)(int) = nullptr;
  };
  // The limit holds for the whole process, the test's own files included. The optional lets it be
  // lifted right after the upload, before anything is checked, and also on an early return.
  auto limit = std::make_optional<FileSizeLimit>();
  // 16 MB against a limit of 1 MB: the failure comes after part of the body has been written, not
  // at the start.
  auto res = upload("folder=Game&name=a.jpg", std::string(16 << 20, 'z'));
  limit.reset();
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, R"({"error":"write: File too large"})");
  EXPECT_EQ(entries(inbox / "Game"), (std::set<std::string>{"a.jpg"}));
  EXPECT_EQ(read_file(inbox / "Game/a.jpg"), "the earlier whole file");
}

TEST_F(InboxTest, CommitAnswersBeforeTheCatalogRunAndLogsItsCounts) {
  start();
  stdfs::create_directories(inbox / "Empty");
  write_file(inbox / "Loose", "not a folder");
  const std::string unknown = R"({"error":"no such inbox folder"})";
  struct Case {
    const char* query;
    int status;
    std::string body;
  };
  // A name that cannot be used gets 400 and is never looked up. A usable name gets 404 when
  // nothing is there, and also when it is a plain file, as "Loose" is.
  const Case refusals[] = {
      {"", 400, R"({"error":"folder required"})"},
      {"folder=+", 400, R"({"error":"folder required"})"},
      {"folder=..", 400, R"({"error":"folder required"})"},
      // The system would read "..%00" as "..", the inbox's parent.
      {"folder=..%00", 400, R"({"error":"folder required"})"},
      {"folder=Empty%00x", 400, R"({"error":"folder required"})"},
      {"folder=.ssh", 400, R"({"error":"folder required"})"},
      {"folder=Never", 404, unknown},
      {"folder=Loose", 404, unknown},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.query);
    auto res = commit(c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }

  send_photos("p");
  const std::string root = (inbox / "Game 1").string();
  {
    // Holding the claim makes the server see a catalog run in progress. The inner block gives it
    // back before the commits below, which would otherwise be refused with 409 too.
    processing::catalog::CatalogTaskClaim held;
    ASSERT_TRUE(held.taken());
    auto res = commit("folder=Game+1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(res->body, R"({"error":"a catalog ingest is already running"})");
  }

  // Catalogued files that did not change are skipped, so a bare second run
  // finds nothing; the same photos sent again under other names are existing assets.
  struct Run {
    std::function<void()> before;
    const char* counts;
  };
  // The order matters, as each run builds on the one before. First p1 and p2 are new. Then nothing
  // has changed and both are skipped. Then q1 and q2 arrive as new files with the same pictures,
  // which makes 0 new and 2 existing.
  const Run runs[] = {
      {[] {}, "2 new, 0 existing"},
      {[] {}, "0 new, 0 existing"},
      {[&] { send_photos("q"); }, "0 new, 2 existing"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.counts);
    run.before();
    LogCapture log;
    auto res = commit("folder=Game+1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 202);
    EXPECT_EQ(res->body, R"({"ok":true,"root":")" + root + R"("})");
    const std::string line = "field inbox: cataloged " + root + ": " + run.counts;
    EXPECT_TRUE(eventually([&] { return log.contains(line); }, std::chrono::seconds(30)))
        << log.text();
    // The log line may appear before the task has wound up, and a commit during a run is refused
    // with 409. The next round therefore waits for idle tasks and not just for the line.
    h.app.tasks.wait_idle();
  }
  LogCapture log;
  // A folder without photos is still a valid batch: it is accepted and its run is logged with zero
  // counts.
  auto res = commit("folder=Empty");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202);
  EXPECT_TRUE(eventually(
      [&] {
        return log.contains("field inbox: cataloged " + (inbox / "Empty").string() +
                            ": 0 new, 0 existing");
      },
      std::chrono::seconds(30)))
      << log.text();
  h.app.tasks.wait_idle();
}

TEST_F(InboxTest, ACataloguedCommitTellsThePageWhatArrivedAndFromWhichPhone) {
  start();
  // Picks one kind of event out of all that were sent to the page and keeps their order, so other
  // events do not disturb the counts.
  auto arrivals = [&] {
    std::vector<json> out;
    for (const auto& [name, payload] : h.sink->events())
      if (name == "field-inbox-cataloged") out.push_back(payload);
    return out;
  };
  // Remembers how many events there were and waits for one more, because the 202 comes before the
  // catalog run is done. Waiting for idle tasks afterwards keeps the next commit from meeting this
  // run.
  auto commit_as = [&](const std::optional<std::string>& phone) {
    httplib::Headers headers = with_token();
    // Without a name the header is left out altogether, which must show as null in the event and
    // not as an empty string.
    if (phone) headers.emplace("X-Device-Name", *phone);
    const std::size_t before = arrivals().size();
    auto res = client().Post("/field/inbox/commit?folder=Game+1", headers, "", "");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << res->body;
    ASSERT_TRUE(eventually([&] { return arrivals().size() > before; }, std::chrono::seconds(30)));
    h.app.tasks.wait_idle();
  };
  const std::string root = (inbox / "Game 1").string();

  send_photos("p");
  commit_as("Ann's\tPixel"); // a tab shows as a space
  send_photos("q");          // the same photos under other names: nothing new arrives
  commit_as(std::nullopt);
  // The whole list is compared as text, so an extra event, a different order or an additional
  // field fails as well. The second commit brings no new asset and must still be announced.
  EXPECT_EQ(
      json(arrivals()).dump(),
      json::array(
          {{{"root", root}, {"new_assets", 2}, {"existing_assets", 0}, {"phone", "Ann's Pixel"}},
           {{"root", root}, {"new_assets", 0}, {"existing_assets", 2}, {"phone", nullptr}}})
          .dump());

  // A catalog that could not run tells the page nothing to refresh for.
  {
    LogCapture log;
    processing::catalog::CatalogTaskClaim held;
    ASSERT_TRUE(held.taken());
    // Called directly, because over the route the held claim would already be answered with 409
    // and this path would not be reached. It runs on this thread, so the log can be checked at
    // once.
    field_sync::log_field_inbox_catalog(h.app, root, "Ann's Pixel");
    EXPECT_TRUE(log.contains("field inbox: catalog of " + root + " failed")) << log.text();
  }
  EXPECT_EQ(arrivals().size(), 2u);
}

TEST(FieldInboxNames, ThePhonesOwnNameIsMadeFitToShow) {
  // 62 letters and two characters of two bytes each. The first of them ends exactly at byte 64 and
  // stays; the second would end at 66 and is dropped whole.
  const std::string long_name = std::string(62, 'a') + "\u00e9\u00e9"; // 66 bytes
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> shown;
  };
  // A name that is empty or blank counts as no name. A control character inside becomes a space,
  // so the escape byte before "[31m" loses its effect on a terminal, and a byte that is not valid
  // UTF-8 becomes the replacement character.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"Ann's Pixel", "Ann's Pixel"},
      {"  Ann\nfake log line ", "Ann fake log line"},
      {"Ann\x1b[31m", "Ann [31m"},
      {std::string("bad \xff byte"), "bad \ufffd byte"},
      // Cut before the character that would cross 64 bytes, never inside it.
      {long_name, std::string(62, 'a') + "\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    EXPECT_EQ(field_sync::phone_display_name(c.header), c.shown);
  }
}

TEST_F(InboxTest, TheApplicationsEndCancelsTheCatalogRunOfACommit) {
  start();
  constexpr int kPhotos = 24;
  stdfs::create_directories(inbox / "Batch");
  std::vector<std::uint8_t> rgb(24 * 16 * 3);
  for (int seed = 0; seed < kPhotos; ++seed) {
    for (std::size_t i = 0; i < rgb.size(); ++i)
      rgb[i] = static_cast<std::uint8_t>((i * 11 + static_cast<std::size_t>(seed) * 37) % 251);
    const auto jpeg = fx::jpeg(24, 16, rgb);
    // The photos are put on the disk directly; here the catalog run matters and not the upload.
    write_file(inbox / "Batch" / ("f" + std::to_string(seed) + ".jpg"),
               std::string(jpeg.begin(), jpeg.end()));
  }
  // Every render waits until the application's end has been asked for.
  std::mutex lock;
  std::condition_variable wake;
  bool released = false;
  std::atomic<int> rendered{0};
  // Declared after the lock, the condition and the counters, so it is destroyed before them. The
  // hook refers to all of these and must be gone first, on an early return too.
  struct HookReset {
    ~HookReset() { processing::catalog::set_catalog_render_hook(nullptr); }
  } reset_hook;
  // The count goes up before the wait, so a value above 0 means that a render has begun and is
  // being held.
  processing::catalog::set_catalog_render_hook([&](std::int64_t) {
    ++rendered;
    std::unique_lock hold(lock);
    wake.wait(hold, [&] { return released; });
  });
  auto res = commit("folder=Batch");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  ASSERT_TRUE(eventually([&] { return rendered > 0; }, std::chrono::seconds(30)));

  // The stop is asked for while the renders are still held. Released first, they might get through
  // all 24 photos before the stop arrived, and the test would show nothing.
  h.app.shutdown.request_stop();
  {
    // The flag changes under the lock, so a render that has just found it false cannot miss the
    // wake-up between its check and its wait.
    std::lock_guard hold(lock);
    released = true;
  }
  wake.notify_all();
  h.app.tasks.wait_idle(); // what the application's end waits for
  // Only the photos already being rendered are finished.
  EXPECT_LT(rendered, kPhotos);
}

// Has no setup of its own: the other fixture writes the inbox setting in its constructor, while
// this test also needs it absent.
class FieldInboxDirTest : public SyncServerTest {};

TEST_F(FieldInboxDirTest, SettingOrTheHomeFoldersPicturesFolder) {
  FieldData data(*h.app.db);
  TempDir home;
  const stdfs::path fallback = home.path() / "Pictures" / "Lumora Field";
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const stdfs::path account = stdfs::path(pw->pw_dir) / "Pictures" / "Lumora Field";
  struct Case {
    std::optional<std::string> setting;
    const char* home; // nullptr: HOME unset
    stdfs::path expected;
  };
  // Blanks around a setting are trimmed, and one that is blank throughout counts as absent. HOME
  // is used when it is a full path; unset or relative, as in "relative/home", it gives way to the
  // folder in the account's entry. A usable setting does not need HOME at all.
  const Case cases[] = {
      {std::nullopt, home.path().c_str(), fallback},
      {"", home.path().c_str(), fallback},
      {"   \t", home.path().c_str(), fallback},
      {"/srv/field inbox", home.path().c_str(), "/srv/field inbox"},
      {"  /srv/field inbox \n", home.path().c_str(), "/srv/field inbox"},
      {std::nullopt, nullptr, account},
      {"", "relative/home", account},
      {"/srv/in", nullptr, "/srv/in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting.value_or("(absent)")) +
                 " HOME=" + (c.home ? c.home : "(unset)"));
    // Deleting the row keeps an earlier case's value from carrying over and makes "absent" a state
    // of its own, apart from an empty value.
    data.sql("DELETE FROM settings WHERE key = 'field_inbox_dir'");
    if (c.setting) data.setting("field_inbox_dir", *c.setting);
    ScopedEnv env("HOME", c.home);
    EXPECT_EQ(field_sync::field_inbox_dir(*h.app.db), c.expected);
  }
}

// Every upload looks the inbox up on its own server worker, so without HOME
// the account's entry is read from several threads at once.
TEST(FieldInboxHome, TheAccountsFolderAndNameHoldWhenManyAskAtOnce) {
  // Root's entry is the account file's first line, where a shared lookup
  // buffer happens to hold still; another account's shows it.
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  const passwd* other = ::getpwnam("nobody");
  if (other == nullptr || other->pw_dir == nullptr || other->pw_dir[0] != '/')
    GTEST_SKIP() << "no account 'nobody' with a home folder";
  // The entry points into storage that a later lookup may overwrite, so the ids and the folder are
  // copied out before the threads start asking.
  const uid_t uid = other->pw_uid;
  const gid_t gid = other->pw_gid;
  const stdfs::path expected = other->pw_dir;
  ScopedEnv env("HOME", nullptr);
  // Giving up root cannot be taken back, so it happens in a child process, and the tests that
  // follow keep their rights.
  const ChildReport report = run_in_child([&](ChildReporter& reporter) {
    // The group goes first: once the user is no longer root, changing the group would be refused.
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) {
      reporter.problem("could not act as 'nobody'");
      return;
    }
    std::mutex lock;
    std::set<std::string> wrong;
    std::vector<std::thread> askers;
    // 12 threads with 5000 rounds each make 60000 rounds, so lookups overlap often enough for a
    // shared buffer to show.
    for (int t = 0; t < 12; ++t)
      askers.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) {
          const auto home = platform::home_folder();
          const auto name = platform::account_name();
          // Right answers go on without taking the lock, which would otherwise put the threads in
          // line and hide the overlap. Wrong ones go into a set, so the same mistake is reported
          // once and not thousands of times.
          if (home == expected && name == "nobody") continue;
          std::lock_guard hold(lock);
          if (home != expected) wrong.insert("home folder " + (home ? home->string() : "(none)"));
          if (name != "nobody") wrong.insert("account name " + name.value_or("(none)"));
        }
      });
    for (auto& a : askers)
      a.join();
    // Reported after all threads have been joined, so the set and the reporter are used by one
    // thread here.
    for (const auto& w : wrong)
      reporter.problem(w + " instead of " + expected.string() + " and nobody");
  });
  expect_no_failures(report);
}

} // namespace
} // namespace lumora::testing
