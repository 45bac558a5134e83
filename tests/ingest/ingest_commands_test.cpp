// The ingest command and its cancel, through the dispatcher, against a real
// database and files made by the test.
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/ingest/ingest.hpp"
#include "exif/exiftool_program.hpp"
#include "ingest_support.hpp"
#include "log_capture.hpp"
#include "platform/child_process.hpp"
#include "scoped_env.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using processing::testing::camera_jpeg;
using processing::testing::write_bytes;
using ::testing::HasSubstr;

// Fixture for the ingest commands: card_file() fills a card, chunk() builds the arguments, and
// landed() lists what reached dest.
class IngestCommand : public testing::CommandDbTest {
protected:
  IngestCommand() : CommandDbTest(register_ingest) {}

  // The seed decides the bytes, so two files with different seeds can be told apart after the
  // copy. The parent folder name, 100CANON, is what the stamp test expects to find as the card
  // folder.
  fs::path card_file(const std::string& name, int seed) {
    fs::path p = dir / "card" / "DCIM" / "100CANON" / name;
    write_bytes(p, camera_jpeg(seed));
    return p;
  }
  // A valid argument set that tests then change. It has no stampFields key, which is what keeps
  // the copies unstamped.
  json chunk(const std::vector<fs::path>& sources, const std::vector<std::string>& targets,
             const std::string& run_id = "run-1") {
    // Made as an array on purpose: a default json value is null, so an empty source list would
    // otherwise be sent as null instead of [].
    json paths = json::array();
    for (const fs::path& s : sources)
      paths.push_back(s.string());
    return {{"paths", paths},       {"targetNames", targets}, {"dest", dest.string()},
            {"mode", "copy"},       {"applyXmp", false},      {"runId", run_id},
            {"xmpOverwrite", false}};
  }
  // Folders are listed as entries too, so "sub/GAME_2.JPG" also yields "sub". The exists check is
  // needed because the iterator throws on a missing folder, and several tests expect dest never to
  // be made.
  std::set<std::string> landed() {
    std::set<std::string> out;
    if (fs::exists(dest))
      for (const auto& e : fs::recursive_directory_iterator(dest))
        out.insert(fs::relative(e.path(), dest).string());
    return out;
  }

  // Only a path: neither "shoot" nor "2024" exists until a command makes them, so a test can tell
  // whether a refused call touched the disk.
  fs::path dest = dir / "shoot" / "2024";
};

// Reads one file's tags with ExifTool itself, not with the code under test. The config file is
// passed so that the XMP-Lumora group is known, -G1 puts the group into each key, and the "#" asks
// for the raw value, which lets Tagged be compared with true.
nlohmann::json exiftool_tags(const std::string& file) {
  auto config = exif::exiftool_config_path();
  EXPECT_TRUE(config);
  auto out = platform::run_child("/usr/bin/exiftool",
                                 {"-config", config->native(), "-j", "-G1", "-XMP-dc:Title",
                                  "-XMP-xmpMM:PreservedFileName", "-XMP-Lumora:CardFolder",
                                  "-XMP-photomech:Tagged#", "--", file});
  return nlohmann::json::parse(out.out).at(0);
}

TEST_F(IngestCommand, AnEmptyChunkMakesTheDestinationAndAnswersTheEmptyRecord) {
  const std::string text = raw("files_ingest", chunk({}, {}));
  EXPECT_TRUE(fs::is_directory(dest));
  // Compared as text, so the order of the keys and the null for disk_full are part of the check.
  // The changed_paths key at the end belongs to the command's answer; the engine's own record ends
  // with cancelled_sources.
  EXPECT_EQ(text, json({{"total", 0},
                        {"succeeded", 0},
                        {"failed", json::array()},
                        {"renamed", 0},
                        {"skipped", 0},
                        {"destination_folder", dest.string()},
                        {"final_paths", json::array()},
                        {"stamped_paths", json::array()},
                        {"stamp_refused", 0},
                        {"disk_full", nullptr},
                        {"cancelled", false},
                        {"cancelled_sources", json::array()},
                        {"changed_paths", json::array()}})
                      .dump());
}

TEST_F(IngestCommand, UnsafeTargetNamesFailThemselvesAndWriteNothingOutside) {
  const fs::path a = card_file("IMG_0001.JPG", 1), b = card_file("IMG_0002.JPG", 2),
                 c = card_file("IMG_0003.JPG", 3), d = card_file("IMG_0004.JPG", 4);
  // Absolute inside the test's folder: a fault here must not write a system file.
  const fs::path elsewhere = dir / "elsewhere" / "x.jpg";
  // Four sources with one good name among them: a bad name fails its own file and the rest of the
  // chunk goes on. "./" is refused for a different reason than the others, as it leaves no file
  // name.
  json out =
      ok("files_ingest", chunk({a, b, c, d}, {"../x.jpg", elsewhere.string(), "GAME_3.JPG", "./"}));
  EXPECT_EQ(out["total"], 4);
  EXPECT_EQ(out["succeeded"], 1);
  EXPECT_EQ(out["final_paths"], json::array({(dest / "GAME_3.JPG").string()}));
  // The failures stand in input order, each with its source and the target name as it was given.
  EXPECT_EQ(
      out["failed"],
      json::array(
          {{{"source", a.string()}, {"error", "unsafe path in target name: ../x.jpg"}},
           {{"source", b.string()}, {"error", "unsafe path in target name: " + elsewhere.string()}},
           {{"source", d.string()}, {"error", "empty target name: ./"}}}));
  // This is where "../x.jpg" would end up, one level above dest.
  EXPECT_FALSE(fs::exists(dir / "shoot" / "x.jpg"));
  // Not even the parent folder of the absolute name may be made.
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  EXPECT_EQ(landed(), std::set<std::string>{"GAME_3.JPG"});
}

// Both chunks want the name GAME_1.JPG for different photos. Either run may get it first, so the
// checks use sums and sets and never say which run was renamed.
TEST_F(IngestCommand, TwoChunksIntoOneFolderAtOnceKeepBothPhotos) {
  const fs::path a = card_file("IMG_0001.JPG", 1);
  const fs::path b = dir / "card2" / "IMG_0001.JPG";
  write_bytes(b, camera_jpeg(2));
  auto first = h.start("files_ingest", chunk({a}, {"GAME_1.JPG"}, "run-a").dump());
  // Started before the first answer is awaited; calling first.get() any earlier would run the
  // chunks one after the other.
  auto second = h.start("files_ingest", chunk({b}, {"GAME_1.JPG"}, "run-b").dump());
  Answer ra = first.get(), rb = second.get();
  ASSERT_TRUE(ra.ok) << ra.text;
  ASSERT_TRUE(rb.ok) << rb.text;
  json ja = json::parse(ra.text), jb = json::parse(rb.text);
  EXPECT_EQ(ja["succeeded"].get<int>() + jb["succeeded"].get<int>(), 2);
  EXPECT_EQ(ja["renamed"].get<int>() + jb["renamed"].get<int>(), 1);
  EXPECT_EQ(landed(), (std::set<std::string>{"GAME_1.JPG", "GAME_1A.JPG"}));
  // The names alone would not show an overwrite. Two different contents prove that each photo
  // still has a file of its own.
  std::set<std::string> contents;
  for (const std::string& name : landed())
    contents.insert(processing::testing::read_bytes(dest / name));
  EXPECT_EQ(contents, (std::set<std::string>{camera_jpeg(1), camera_jpeg(2)}));
}

TEST_F(IngestCommand, ACancelledRunCopiesNothingWhileOtherRunsGoOn) {
  const fs::path a = card_file("IMG_0001.JPG", 1);
  // The cancel comes before any chunk of this run has started, and it must still hold when the
  // chunk arrives.
  EXPECT_TRUE(ok("files_ingest_cancel", {{"runId", "stopped"}}).is_null());
  // A null for clear counts as not clearing, so this cancels the run a second time.
  EXPECT_TRUE(ok("files_ingest_cancel", {{"runId", "stopped"}, {"clear", nullptr}}).is_null());
  // Clearing a run that was never cancelled is accepted without an error.
  EXPECT_TRUE(ok("files_ingest_cancel", {{"runId", "never-seen"}, {"clear", true}}).is_null());

  // Cancellation is an ordinary answer, not an error: the command succeeds and lists the sources
  // it did not copy.
  json out = ok("files_ingest", chunk({a}, {"GAME_1.JPG"}, "stopped"));
  EXPECT_TRUE(out["cancelled"].get<bool>());
  EXPECT_EQ(out["cancelled_sources"], json::array({a.string()}));
  EXPECT_EQ(out["succeeded"], 0);
  EXPECT_TRUE(landed().empty());

  out = ok("files_ingest", chunk({a}, {"OTHER_1.JPG"}, "running"));
  EXPECT_FALSE(out["cancelled"].get<bool>());
  EXPECT_EQ(out["succeeded"], 1);

  // Cancelled twice, one clear frees the run.
  EXPECT_TRUE(ok("files_ingest_cancel", {{"runId", "stopped"}, {"clear", true}}).is_null());
  out = ok("files_ingest", chunk({a}, {"GAME_1.JPG"}, "stopped"));
  EXPECT_FALSE(out["cancelled"].get<bool>());
  EXPECT_EQ(landed(), (std::set<std::string>{"GAME_1.JPG", "OTHER_1.JPG"}));
}

TEST_F(IngestCommand, RefusalsOfTheArgumentsAndTheEngineTouchNothing) {
  const fs::path a = card_file("IMG_0001.JPG", 1);
  // Lays the given keys over a valid chunk, so each case differs from a working call in just the
  // fields it names.
  auto with = [&](const json& extra) {
    json args = chunk({a}, {"GAME_1.JPG"});
    for (const auto& [k, v] : extra.items())
      args[k] = v;
    return args;
  };
  const std::string bad = "invalid args `{}` for command `files_ingest`: ";
  struct Case {
    json extra;
    std::string error;
  };
  // Modes must match exactly, including letter case and spaces. The two large numbers are one past
  // the signed limits: 9223372036854775808 is 2^63, too big for 64 bits, and 2147483648 is 2^31,
  // so captureSubsecs is held to 32 bits. The array form of a stamp field needs all three
  // elements.
  const std::vector<Case> cases = {
      {{{"mode", "Copy"}}, "invalid mode: Copy"},
      {{{"mode", "MOVE"}}, "invalid mode: MOVE"},
      {{{"mode", "copy "}}, "invalid mode: copy "},
      {{{"targetNames", json::array()}},
       "ingest: sources (1) and target_names (0) length mismatch"},
      {{{"captureAts", {1.5}}}, "captureAts"},
      {{{"captureAts", {9223372036854775808ull}}}, "captureAts"},
      {{{"captureSubsecs", {2147483648ll}}}, "captureSubsecs"},
      {{{"stampFields", {{{"tag", "XMP-dc:Title"}, {"value", "x"}}}}}, "missing field `list`"},
      {{{"stampFields", json::array({json::array({"XMP-dc:Title", "x"})})}},
       "invalid length 2, expected struct WriteField with 3 elements"},
  };
  for (const Case& c : cases) {
    const std::string error = err("files_ingest", with(c.extra));
    EXPECT_THAT(error, HasSubstr(c.error)) << c.extra.dump();
    // Every refusal has to come before dest is created. The cases share one dest, so a folder made
    // by one would also fail those after it.
    EXPECT_FALSE(fs::exists(dest)) << c.extra.dump();
  }
  // Parsing into JSON would merge a repeated key, so the reader sees the text.
  json args = chunk({a}, {"GAME_1.JPG"});
  std::string text = args.dump();
  // Inserted just before the closing brace of the dumped object, which keeps the text valid JSON
  // with "tag" given twice.
  text.insert(text.size() - 1,
              R"(,"stampFields":[{"tag":"A:B","tag":"C:D","value":"v","list":false}])");
  EXPECT_EQ(err_text("files_ingest", text),
            "invalid args `stampFields` for command `files_ingest`: duplicate field `tag`");
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(IngestCommand, AnyStampListStampsTheCardFactsIntoJpegCopies) {
  if (!fs::exists("/usr/bin/exiftool")) GTEST_SKIP() << "no ExifTool to read the copies";
  const fs::path a = card_file("IMG_0001.JPG", 1), b = card_file("IMG_0002.JPG", 2);
  json args = chunk({a, b}, {"GAME_1.JPG", "GAME_2.JPG"});
  // An empty list still switches stamping on: no template field is written, but the original name,
  // the card folder and the protected flag are.
  args["stampFields"] = json::array();
  args["originalNames"] = {"IMG_0001.JPG"}; // shorter than the chunk
  args["protectedFlags"] = {true, true};
  json out = ok("files_ingest", args);
  const std::string first = (dest / "GAME_1.JPG").string(), second = (dest / "GAME_2.JPG").string();
  EXPECT_EQ(out["stamped_paths"], json::array({first, second}));
  nlohmann::json tags = exiftool_tags(first);
  EXPECT_EQ(tags.value("XMP-xmpMM:PreservedFileName", ""), "IMG_0001.JPG");
  EXPECT_EQ(tags.value("XMP-Lumora:CardFolder", ""), "100CANON");
  EXPECT_EQ(tags["XMP-photomech:Tagged"], true);
  // The second photo has no entry in originalNames, so that one tag is left out while the flag is
  // still written. A short list is not an error.
  tags = exiftool_tags(second);
  EXPECT_FALSE(tags.contains("XMP-xmpMM:PreservedFileName")) << tags.dump();
  EXPECT_EQ(tags["XMP-photomech:Tagged"], true);

  // The array form of a field; and without any stamp list nothing is stamped.
  json titled = chunk({a}, {"TITLED.JPG"});
  // Tag, value and list flag, in that order. Having three elements matters: braces around a string
  // and one value would build a JSON object instead of an array.
  titled["stampFields"] = {{"XMP-dc:Title", "Final", false}};
  out = ok("files_ingest", titled);
  EXPECT_EQ(exiftool_tags((dest / "TITLED.JPG").string()).value("XMP-dc:Title", ""), "Final");
  json plain = chunk({a}, {"PLAIN.JPG"});
  // A null list is accepted just like a missing one.
  plain["originalNames"] = nullptr;
  out = ok("files_ingest", plain);
  EXPECT_EQ(out["stamped_paths"], json::array());
  // Without a stamp list the copy is byte for byte the card's file.
  EXPECT_EQ(processing::testing::read_bytes(dest / "PLAIN.JPG"), camera_jpeg(1));
}

TEST_F(IngestCommand, WithoutExifToolAChunkStillCopiesAndReportsProgress) {
  testing::ScopedEnv none("LUMORA_EXIFTOOL", "");
  testing::LogCapture log;
  const fs::path a = card_file("IMG_0001.JPG", 1), b = card_file("IMG_0002.JPG", 2);
  json args = chunk({a, b}, {"GAME_1.JPG", "sub/GAME_2.JPG"}, "progress-run");
  // Asks for sidecars, which need ExifTool. The chunk must not fail for it: the step is skipped
  // and the reason logged.
  args["applyXmp"] = true;
  // The second photo has no capture time, and captureSubsecs stops after the first. Both lists may
  // leave photos without a value.
  args["captureAts"] = {1714979289, nullptr};
  args["captureSubsecs"] = {120};
  json out = ok("files_ingest", args);
  EXPECT_EQ(out["succeeded"], 2);
  EXPECT_EQ(landed(), (std::set<std::string>{"GAME_1.JPG", "sub", "sub/GAME_2.JPG"}));
  EXPECT_TRUE(log.contains("ingest: exiftool missing (sidecars + indexing skipped): " +
                           std::string(exif::kExifToolMissing)));
  std::vector<json> progress;
  // The sink collects every event by name, so only the progress events are kept for the checks.
  for (const auto& [name, payload] : h.sink->events())
    if (name == "ingest-progress") progress.push_back(payload);
  ASSERT_EQ(progress.size(), 2u);
  // The copy workers' events may arrive in either order; the count is one counter.
  std::set<std::int64_t> done;
  for (const json& p : progress) {
    EXPECT_EQ(p["total"], 2);
    EXPECT_EQ(p["phase"], "copy");
    EXPECT_EQ(p["run_id"], "progress-run");
    done.insert(p["done"].get<std::int64_t>());
  }
  EXPECT_EQ(done, (std::set<std::int64_t>{1, 2}));
  // The frame key joins the card file's name in lower case, its capture time and its size in
  // bytes: IMG_0001.JPG taken at 1714979289 gives "img_0001.jpg|1714979289|<size>". The row is
  // written even though ExifTool is missing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger WHERE run_id = 'progress-run' AND "
                  "frame_key = ?1 AND capture_subsec_ms = 120",
                  {"img_0001.jpg|1714979289|" + std::to_string(fs::file_size(a))}),
            1);
}

} // namespace
} // namespace lumora
