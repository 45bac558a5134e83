// The diagnostic report: its pieces (log tail, cache listing, ExifTool run,
// system name) over small fixtures, and the whole command over a test home.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/diagnostics.hpp"
#include "exif/exiftool_program.hpp"
#include "fake_keyring.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "scoped_env.hpp"
#include "secrets/secrets.hpp"
#include "secrets/store.hpp"
#include "temp_home.hpp"
#include "test_models.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The time is fixed, so equal arguments give equal text. The cases rely on this when they build
// the same line once for the file and once for the expected result.
std::string log_line(std::string_view target, std::string_view message, bool colour) {
  std::string line = log::format_line(1'700'000'000, log::Level::Info, target, message, colour);
  line.pop_back(); // its LF
  return line;
}

TEST(NativeLogTail, KeepsTheLinesWorthReading) {
  const std::string detector = "lumora_local_lib::face::local::detector";
  const std::string jersey = "lumora_local_lib::face::local::jersey_detector";
  const std::string setup = "lumora_local_lib::setup";
  // Shares its path with the two dropped modules and also ends in "detector", yet its lines must
  // stay. A filter on the common prefix or on that ending would lose them.
  const std::string own = "lumora_local_lib::face::local::vyn_detector";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  // The trailing line end must not add an empty last entry. In the UTF-8 case the first line is
  // readable, but the bad bytes in the second make the whole result empty. Colour codes have to be
  // removed before the target is compared, or the coloured detector line would slip through.
  const Case cases[] = {
      {"short log, last line without LF", "one\ntwo\nthree", {"one", "two", "three"}},
      {"CRLF line ends", "one\r\ntwo\r\n", {"one", "two"}},
      {"detector lines dropped, others kept",
       log_line(detector, "face 1", false) + "\n" + log_line(setup, "ready", false) + "\n" +
           log_line(jersey, "read 7", false) + "\n" + log_line(own, "pool", false) + "\n",
       {log_line(setup, "ready", false), log_line(own, "pool", false)}},
      {"coloured lines are matched and shown without colour",
       log_line(detector, "face 1", true) + "\n" + log_line(setup, "ready", true) + "\n",
       {log_line(setup, "ready", false)}},
      {"only detector lines", log_line(detector, "a", false) + "\n", {}},
      {"invalid UTF-8 gives nothing", "fine\n\xff\xfe broken\n", {}},
      {"empty file", "", {}},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    // Each case overwrites the same file, so nothing of the case before it remains.
    testing::write_file(dir / "desktop.log", c.text);
    EXPECT_EQ(native_log_tail(dir / "desktop.log"), c.expected) << c.name;
  }

  std::string long_log;
  for (int i = 0; i < 200; ++i)
    long_log += fmt::format("line {}\n", i);
  testing::write_file(dir / "desktop.log", long_log);
  const auto tail = native_log_tail(dir / "desktop.log");
  ASSERT_EQ(tail.size(), kNativeLogTailLines);
  EXPECT_EQ(tail.front(), "line 50");
  EXPECT_EQ(tail.back(), "line 199");

  // An unreadable or unknown log gives an empty tail and no exception, so it cannot stop the
  // report.
  EXPECT_TRUE(native_log_tail(dir / "missing.log").empty());
  EXPECT_TRUE(native_log_tail(dir.path()).empty()); // a folder cannot be read as a log
  EXPECT_TRUE(native_log_tail(std::nullopt).empty());
}

TEST(ThumbCacheListing, CountsOnlyRegularFilesDirectlyInside) {
  testing::TempDir dir;
  const fs::path cache = dir / "browse-thumbs";
  fs::create_directories(cache / "sub");
  testing::write_file(cache / "sub" / "deep.jpg", "0123456789");
  testing::write_file(cache / "a.jpg", "abc");
  testing::write_file(cache / "b.jpg", "abcde");
  // Symbolic links do not count, even when they lead to a regular file in the same folder.
  // Following this one would count a.jpg twice and give 11 bytes.
  fs::create_symlink(cache / "a.jpg", cache / "link.jpg");
  fs::create_symlink(dir / "nowhere", cache / "dangling.jpg");

  const ThumbCacheListing listing = list_thumb_cache(cache);
  EXPECT_TRUE(listing.exists);
  EXPECT_EQ(listing.count, 2u);
  // 3 bytes of a.jpg and 5 of b.jpg. The 10 bytes in the subfolder are left out.
  EXPECT_EQ(listing.bytes, 8u);
  ASSERT_TRUE(listing.sample);
  // Directory order is unspecified, so either regular file may be the sample.
  EXPECT_THAT(listing.sample->filename().string(), ::testing::AnyOf("a.jpg", "b.jpg"));

  // A missing folder is an ordinary result with zeros and no sample, not an error.
  const ThumbCacheListing missing = list_thumb_cache(dir / "none");
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.count, 0u);
  EXPECT_EQ(missing.bytes, 0u);
  EXPECT_FALSE(missing.sample);
}

TEST(ExifToolExec, ReportsEachOutcome) {
  testing::TempDir dir;
  // Writes a file and marks it executable, so a case can fail for its content and not for its
  // mode.
  auto program = [&](const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    testing::write_file(p, text);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  };
  struct Case {
    std::optional<fs::path> program;
    std::string expected;
  };
  // The garbage file must report the system's own error; a launcher that falls back to the shell,
  // as execvp does, would try to run it as a script. Its literal is split after \x7f because the E
  // of ELF is a hex digit and would join the escape. The failing script shows that the message
  // comes from stderr, trimmed at its ends but with the inner double space kept. The working one
  // exits with 9 unless its first argument is -ver.
  const Case cases[] = {
      {std::nullopt, fmt::format("NOT FOUND: {}", exif::kExifToolMissing)},
      // Marked executable but no program the system can start.
      {program("garbage", "\x7f"
                          "ELF not really"),
       "COULD NOT EXECUTE (missing or not executable?): Exec format error"},
      {dir / "absent", "COULD NOT EXECUTE (missing or not executable?): No such file or directory"},
      {program("fails", "#!/bin/sh\necho 'bad  install ' >&2\nexit 1\n"),
       "EXEC FAILED (status exit status: 1): bad  install"},
      {program("works", "#!/bin/sh\n[ \"$1\" = -ver ] || exit 9\necho ' 12.57'\n"), "OK — v12.57"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exiftool_exec_text(c.program), c.expected);
}

TEST(SystemVersion, NamesTheDistributionAndKernel) {
  struct Case {
    const char* os_release;
    const char* kernel;
    const char* expected;
  };
  // The name may stand in double quotes, single quotes or none, and the kernel text is trimmed. An
  // empty kernel drops the parentheses. Without PRETTY_NAME the answer is "(unknown)", even when
  // NAME and a kernel are given.
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "6.1.0-18-amd64", "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)"},
      {"PRETTY_NAME='Fedora Linux 40'\n", "", "Fedora Linux 40"},
      {"PRETTY_NAME=Plain\n", " 6.8 \n", "Plain (6.8)"},
      {"NAME=Debian\n", "6.1.0", "(unknown)"},
      {"", "", "(unknown)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(system_version_text(c.os_release, c.kernel), c.expected) << c.os_release;
}

class DiagnosticsReportTest : public testing::CommandDbTest {
protected:
  DiagnosticsReportTest() : CommandDbTest(register_diagnostics) {
    // Looked up in the constructor's body, when the members below, among them the test home and
    // the environment settings, are already in place.
    cache = *platform::cache_dir() / "browse-thumbs";
    fs::create_directories(cache);
  }
  // The secrets module keeps process-wide state that a test may have set up on this home. It is
  // reset here, before the members, and with them the temporary home, are destroyed.
  ~DiagnosticsReportTest() override { secrets::testing::reset(); }

  // A small photo the test engine can run on.
  void sample_jpeg(const fs::path& path) {
    // Needs ImageMagick's convert on the machine. The path is put in single quotes for the shell,
    // so it must not contain one itself.
    const std::string command =
        fmt::format("convert -size 96x64 gradient:gray20-gray80 '{}'", path.string());
    // A fatal assertion leaves this helper but not the test that called it.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  testing::TempHome home;
  fs::path cache;
  // Declared before the variable that points to it, as members are initialized in this order. An
  // empty folder gives the tests a loader that finds no models unless they set another one.
  testing::TempDir no_models;
  testing::ScopedEnv models{"LUMORA_MODELS_DIR", no_models.path().c_str()};
  testing::ScopedEnv exiftool{"LUMORA_EXIFTOOL", "/nonexistent/exiftool"};
};

TEST_F(DiagnosticsReportTest, ListsTheFactsAndNoSecret) {
  // Every kind of stored secret of the home.
  auto keyring = std::make_shared<testing::FakeKeyring>();
  // The vault key may end up in the keyring or in the key file, so both places are searched below
  // for values that must not appear.
  secrets::init(home / "data", keyring, home / "key");
  const std::vector<std::string> stored = {"cloud-api-key-5f1e9a", "ftp-pass-Zq81",
                                           "pairing-token-77c2d0"};
  secrets::secret_set("cloud_api_key", stored[0]);
  secrets::secret_set(secrets::ftp_key(1), stored[1]);
  secrets::secret_set("catalog_sync_pairing_token", stored[2]);
  std::vector<std::string> forbidden = stored;
  for (const auto& [item, value] : keyring->items())
    forbidden.push_back(value);
  if (fs::exists(home / "key")) forbidden.push_back(testing::read_file(home / "key"));
  // Without this check the search would still pass if no key had been collected, and would prove
  // nothing about it.
  ASSERT_GT(forbidden.size(), stored.size()) << "the vault key is somewhere";

  testing::write_file(cache / "0123456789abcdef.jpg", "jpeg");
  const fs::path log = *platform::native_log_path();
  fs::create_directories(log.parent_path());
  // The second line comes from a dropped target, so the report's tail is expected to hold just the
  // first.
  testing::write_file(log, log_line("lumora_local_lib::setup", "started", false) + "\n" +
                               log_line("lumora_local_lib::face::local::detector", "f", false));

  // The answer is searched as raw text before parsing, so a secret is found in whatever field it
  // turns up.
  const std::string text = raw("diagnostics_report", json::object());
  for (const std::string& secret : forbidden)
    EXPECT_EQ(text.find(secret), std::string::npos) << "the report holds a secret";

  const json r = json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items())
    keys.push_back(key);
  // The order of the keys is checked along with their names. It is not alphabetical, so the JSON
  // type has to keep insertion order.
  EXPECT_THAT(keys,
              ElementsAre("app_version", "identifier", "macos_version", "arch", "home",
                          "cache_dir", "cache_exists", "cache_count", "cache_bytes",
                          "sample_thumb", "exiftool_path", "exiftool_exists", "engine_available",
                          "engine_coreml", "engine_provider", "engine_recognizer",
                          "engine_init_error", "engine_selftest", "exiftool_ver", "db_writable",
                          "db_error", "subjects_count", "categories_count", "native_log_path",
                          "native_log_tail"));
  EXPECT_EQ(r["app_version"], LUMORA_VERSION);
  EXPECT_EQ(r["identifier"], "com.lumora.local");
  EXPECT_EQ(r["arch"], "x86_64");
  EXPECT_EQ(r["cache_dir"], cache.string());
  EXPECT_EQ(r["cache_count"], 1);
  EXPECT_EQ(r["cache_bytes"], 4);
  EXPECT_EQ(r["sample_thumb"], (cache / "0123456789abcdef.jpg").string());
  // With no program found, the path field carries the reason in parentheses in place of a path.
  EXPECT_EQ(r["exiftool_path"], fmt::format("(not found: {})", exif::kExifToolMissing));
  EXPECT_EQ(r["exiftool_exists"], false);
  EXPECT_THAT(r["exiftool_ver"].get<std::string>(), StartsWith("NOT FOUND: "));
  // No engine at start-up and no models: the loader's own error.
  EXPECT_EQ(r["engine_available"], false);
  EXPECT_EQ(r["engine_coreml"], false);
  EXPECT_EQ(r["engine_provider"], nullptr);
  EXPECT_EQ(r["engine_recognizer"], "(unavailable)");
  EXPECT_THAT(r["engine_init_error"].get<std::string>(), HasSubstr(no_models.path().string()));
  EXPECT_EQ(r["engine_selftest"], "(engine unavailable — see init error)");
  EXPECT_EQ(r["db_writable"], true);
  EXPECT_EQ(r["db_error"], nullptr);
  EXPECT_EQ(r["subjects_count"], 0);
  EXPECT_EQ(r["categories_count"], 0);
  EXPECT_EQ(r["native_log_path"], log.string());
  EXPECT_EQ(r["native_log_tail"],
            json::array({log_line("lumora_local_lib::setup", "started", false)}));
}

TEST_F(DiagnosticsReportTest, StandInExifToolThatIsNotExecutableIsNotFound) {
  testing::write_file(home / "exiftool", "#!/bin/sh\necho 12.57\n");
  // The file exists and the variable names it, but without the execute bit it counts as not found.
  fs::permissions(home / "exiftool", fs::perms::owner_read | fs::perms::owner_write);
  testing::ScopedEnv forced("LUMORA_EXIFTOOL", (home / "exiftool").c_str());
  const json r = ok("diagnostics_report");
  EXPECT_EQ(r["exiftool_exists"], false);
  EXPECT_EQ(r["exiftool_ver"], fmt::format("NOT FOUND: {}", exif::kExifToolMissing));

  // The mode changes between two reports in one process, so the program has to be looked up again
  // for each report.
  fs::permissions(home / "exiftool", fs::perms::owner_all);
  const json runs = ok("diagnostics_report");
  EXPECT_EQ(runs["exiftool_path"], (home / "exiftool").string());
  EXPECT_EQ(runs["exiftool_exists"], true);
  EXPECT_EQ(runs["exiftool_ver"], "OK — v12.57");
}

TEST_F(DiagnosticsReportTest, SelfTestOfTheRunningEngine) {
  // With an engine in place, the result depends on the cache folder alone, which is empty here,
  // then holds a broken picture, then a good one.
  h.app.engine = testing::load_test_engine();
  EXPECT_EQ(ok("diagnostics_report")["engine_selftest"],
            "(no sample image on disk — browse a folder first)");

  testing::write_file(cache / "broken.jpg", "not a picture");
  const json broken = ok("diagnostics_report");
  // A picture that cannot be read fails the self-test but says nothing against the engine, which
  // stays available with no init error.
  EXPECT_EQ(broken["engine_available"], true);
  EXPECT_EQ(broken["engine_init_error"], nullptr);
  EXPECT_THAT(broken["engine_selftest"].get<std::string>(), StartsWith("FAILED: "));

  // The self-test takes its sample from this folder, and either file could be picked if both were
  // there.
  fs::remove(cache / "broken.jpg");
  sample_jpeg(cache / "fine.jpg");
  const json r = ok("diagnostics_report");
  EXPECT_EQ(r["engine_provider"], "CPU");
  EXPECT_EQ(r["engine_recognizer"], "vyn_face_rec_v0");
  EXPECT_EQ(r["engine_selftest"], "ran OK (detect + embed pipeline executed)");
}

TEST_F(DiagnosticsReportTest, EngineLoadedOnDemandIsDroppedAfterTheReport) {
  // Replaces the fixture's empty models folder until the end of the test, so the loader can
  // succeed.
  testing::ScopedEnv models_dir("LUMORA_MODELS_DIR", testing::test_models_dir().c_str());
  testing::ScopedEnv runtime("LUMORA_ONNXRUNTIME", testing::test_runtime_library().c_str());
  sample_jpeg(cache / "fine.jpg");
  const json r = ok("diagnostics_report");
  EXPECT_EQ(r["engine_available"], true);
  // This field is also filled when loading works: the text tells that start-up had left the
  // application without an engine.
  EXPECT_EQ(r["engine_init_error"], "engine was not running at startup but inits on demand");
  EXPECT_EQ(r["engine_selftest"], "ran OK (detect + embed pipeline executed)");
  // The report must not leave its own engine behind, or running it would change how the
  // application behaves afterwards.
  EXPECT_EQ(h.app.engine, nullptr);
}

TEST_F(DiagnosticsReportTest, FailedCountIsNullAndTheReportGoesOn) {
  // A count that fails becomes null, which stays distinct from the 0 of an empty table. The other
  // fields are filled as usual.
  db::execute(h.app.db->writer().conn(), "DROP TABLE categories");
  const json r = ok("diagnostics_report");
  EXPECT_EQ(r["db_writable"], true);
  EXPECT_EQ(r["subjects_count"], 0);
  EXPECT_EQ(r["categories_count"], nullptr);
}

TEST_F(DiagnosticsReportTest, DatabaseHeldByAnotherWriterIsNotWritable) {
  // Another process's write transaction outlasts the busy timeout.
  db::Connection other = db::Connection::open(dir / "lumora-local.db", db::Connection::Mode::ReadWrite);
  // IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would wait for the first write and
  // block nobody.
  other.exec_script("BEGIN IMMEDIATE;");
  const json r = ok("diagnostics_report");
  // Released before the checks, so the lock is gone whatever they find.
  other.exec_script("ROLLBACK;");
  EXPECT_EQ(r["db_writable"], false);
  EXPECT_THAT(r["db_error"].get<std::string>(), HasSubstr("locked"));
  // The held lock stops other writers but not readers, so the counts are real zeros and not null.
  EXPECT_EQ(r["subjects_count"], 0);
  EXPECT_EQ(r["categories_count"], 0);
}

} // namespace
} // namespace lumora
