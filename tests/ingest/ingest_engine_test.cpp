/*
 * Runs ingest_batch directly, without the command layer, on files the tests write, and checks the
 * result record, the files on disk, the events, the log and the ledger rows in the database. Most
 * tests build an IngestRequest through the fixture, run it, and read the copies back, with
 * ExifTool where tags matter. They cover naming and refusals, cancelling, moves, stamping and
 * sidecars, and several runs or workers at once. The removal check hook and the cancelled runs are
 * state shared by the whole process, so a test that sets them has to undo them. The last test
 * calls move_file by itself, across two file systems.
 */
#include "processing/ingest_engine.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "ingest_support.hpp"
#include "log_capture.hpp"
#include "odd_paths.hpp"
#include "platform/child_process.hpp"
#include "platform/file_removal.hpp"
#include "platform/volumes.hpp"
#include "read_only_card.hpp"
#include "temp_home.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lumora::testing::TempDir;

const fs::path kExifTool = "/usr/bin/exiftool";

// Keeps the permission bits and drops the file type, so results compare with values like 0644. A
// file that cannot be read gives 0, because the struct starts zeroed.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class Ingest : public ::testing::Test {
protected:
  Ingest() : pool(db::DbPool::open(dir / "lumora-local.db")) {}

  // Goes through the pool's writer and gives it back on return.
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    auto w = pool->writer();
    return db::query_scalar<std::int64_t>(w.conn(), sql, params);
  }
  // Leaves copy at its default, which copies; tests that move set it to false. The lists are
  // passed on as they are, so a test can send lengths that do not match.
  IngestRequest request(const std::vector<fs::path>& sources,
                        const std::vector<std::string>& targets, const fs::path& dest) {
    IngestRequest r;
    for (const fs::path& s : sources)
      r.sources.push_back(s.string());
    r.target_names = targets;
    r.dest = dest.string();
    r.run_id = "run-1";
    return r;
  }

  // Declared before pool on purpose: members are destroyed in reverse, so the database closes
  // before its folder is removed.
  TempDir dir;
  std::unique_ptr<db::DbPool> pool;
};

// A card as a camera writes it: RAW+JPEG pairs in DCIM folders, a RAW sidecar,
// a voice memo, a protected frame and a file system that shows 0755 on all.
struct Card {
  fs::path root;
  // files and targets run in parallel and become the request's two lists.
  std::vector<fs::path> files;
  std::vector<std::string> targets;
  std::map<std::string, std::string> bytes; // by card path

  explicit Card(const fs::path& at) : root(at) {
    const fs::path a = root / "DCIM" / "100CANON", b = root / "DCIM" / "101CANON";
    // The sizes matter beyond this line: 300000 and 200000 are part of the ledger keys checked
    // later.
    add(a / "IMG_0001.CR3", filler_bytes(300'000, 1), "GAME_0001.CR3");
    add(a / "IMG_0001.JPG", camera_jpeg(1), "GAME_0001.JPG");
    add(a / "IMG_0002.CR3", filler_bytes(200'000, 2), "GAME_0002.CR3");
    add(b / "IMG_0003.JPG", camera_jpeg(3), "2024/Game 1/GAME_0003.JPG");
    // The memo and the sidecar are written without add(), so they are never requested by name.
    // They can only arrive because the engine carries them along with their photo.
    write_bytes(a / "IMG_0001.WAV", filler_bytes(5000, 9));
    write_bytes(a / "IMG_0002.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>\n");
    for (const fs::path& f : files)
      fs::permissions(f, fs::perms(0755));
    // Has to follow the loop, which would otherwise set this file back to 0755 and lose the
    // protected frame.
    fs::permissions(b / "IMG_0003.JPG", fs::perms(0444));
  }
  void add(const fs::path& p, const std::string& content, const std::string& target) {
    write_bytes(p, content);
    files.push_back(p);
    targets.push_back(target);
    bytes[p.string()] = content;
  }
};

// One ExifTool run for several files, returned as an object keyed by path, so a check does not
// depend on the order of the output.
nlohmann::json exiftool_tags(const std::vector<std::string>& files) {
  auto config = exif::exiftool_config_path();
  EXPECT_TRUE(config);
  std::vector<std::string> args = {"-config",
                                   config->native(),
                                   "-j",
                                   "-G1",
                                   "-XMP-dc:Title",
                                   "-XMP-xmpMM:PreservedFileName",
                                   "-XMP-Lumora:CardFolder",
                                   "-XMP-photomech:Tagged#",
                                   "--"};
  args.insert(args.end(), files.begin(), files.end());
  auto out = platform::run_child(kExifTool, args);
  nlohmann::json result;
  for (const auto& entry : nlohmann::json::parse(out.out))
    result[entry["SourceFile"].get<std::string>()] = entry;
  return result;
}

TEST_F(Ingest, ACardLandsWholeAndStampedInTwoDestinationsAndAgainUnderSuffixedNames) {
  Card card(dir / "card");
  RecordingSink events;
  lumora::testing::LogCapture log;
  const fs::path dests[] = {dir / "Photos", dir / "Backup"};
  // Two rounds into two destinations make four runs of four files. The first round finds the names
  // free, the second finds all of them taken and must add "A" to each.
  for (int round = 0; round < 2; ++round) {
    for (const fs::path& dest : dests) {
      IngestRequest r = request(card.files, card.targets, dest);
      r.run_id = "run-" + std::to_string(round);
      r.apply_xmp = true;
      r.exiftool = kExifTool;
      // The template fields, then the original names and the protected flags, both in the order of
      // the card's files. Only the last frame, IMG_0003.JPG, is marked protected.
      r.stamp = StampRequest{{{"XMP-dc:Title", "Final", false}},
                             {"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0002.CR3", "IMG_0003.JPG"},
                             {false, false, false, true}};
      // Shorter than the four files: the third has no time and the fourth has no entry. The
      // fraction is given for the first file only.
      r.capture.capture_ats = {1700000000, 1700000000, std::nullopt};
      r.capture.capture_subsecs = {250};
      TransferResult out = ingest_batch(*pool, &events, r);
      const std::string suffix = round == 0 ? "" : "A";
      const std::vector<std::string> finals = {
          (dest / ("GAME_0001" + suffix + ".CR3")).string(),
          (dest / ("GAME_0001" + suffix + ".JPG")).string(),
          (dest / ("GAME_0002" + suffix + ".CR3")).string(),
          (dest / "2024/Game 1" / ("GAME_0003" + suffix + ".JPG")).string()};
      EXPECT_EQ(out.total, 4);
      EXPECT_EQ(out.succeeded, 4);
      EXPECT_TRUE(out.failed.empty()) << out.failed[0].error;
      EXPECT_EQ(out.renamed, round == 0 ? 0 : 4);
      EXPECT_EQ(out.final_paths, finals);
      // Only the two JPEGs are stamped; the RAW copies are compared byte for byte below.
      EXPECT_EQ(out.stamped_paths, (std::vector<std::string>{finals[1], finals[3]}));
      EXPECT_EQ(out.disk_full, std::nullopt);
      EXPECT_FALSE(out.cancelled);

      // RAW copies are the card's bytes, without the card's execute bits.
      EXPECT_EQ(read_bytes(finals[0]), card.bytes[card.files[0].string()]);
      EXPECT_EQ(read_bytes(finals[2]), card.bytes[card.files[2].string()]);
      EXPECT_EQ(mode_of(finals[0]), 0644u);
      // The protected frame arrives read-only and is unlocked for the owner.
      EXPECT_EQ(mode_of(finals[3]), 0644u);
      // The sidecar follows the name its photo really got, so in the second round it lands as
      // GAME_0002A.xmp beside GAME_0002A.CR3.
      EXPECT_EQ(read_bytes(dest / ("GAME_0002" + suffix + ".xmp")),
                read_bytes(card.root / "DCIM/100CANON/IMG_0002.xmp"));
      EXPECT_EQ(read_bytes(dest / ("GAME_0001" + suffix + ".WAV")),
                read_bytes(card.root / "DCIM/100CANON/IMG_0001.WAV"));
      EXPECT_TRUE(pending_files(dest).empty());

      auto tags = exiftool_tags({finals[1], finals[3]});
      const auto& first = tags[finals[1]];
      EXPECT_EQ(first["XMP-dc:Title"], "Final");
      EXPECT_EQ(first["XMP-xmpMM:PreservedFileName"], "IMG_0001.JPG");
      EXPECT_EQ(first["XMP-Lumora:CardFolder"], "100CANON");
      // A frame whose flag is false gets no tag at all, rather than a tag that says false.
      EXPECT_FALSE(first.contains("XMP-photomech:Tagged"));
      const auto& third = tags[finals[3]];
      EXPECT_EQ(third["XMP-Lumora:CardFolder"], "101CANON");
      EXPECT_EQ(third["XMP-photomech:Tagged"], true) << third.dump();

      for (std::size_t i = 0; i < finals.size(); ++i)
        EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger WHERE dest_path = ?1 AND run_id = ?2",
                        {finals[i], r.run_id}),
                  1)
            << finals[i];
    }
  }
  // Four runs times four files. Sidecars and memos get no rows of their own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger"), 16);
  // The key joins the lower-case card name, the capture time and the size. It names the frame and
  // not the copy, so the same key appears once for each of the four runs.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger WHERE frame_key = ?1 AND "
                  "capture_subsec_ms = 250",
                  {"img_0001.cr3|1700000000|300000"}),
            4);
  // Without a capture time the middle part stays empty, but both separators remain.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM ingest_ledger WHERE frame_key = ?1", {"img_0002.cr3||200000"}),
      4);
  EXPECT_TRUE(log.contains("ingest: cleared write protection on " +
                           (dests[0] / "2024/Game 1/GAME_0003.JPG").string()))
      << log.text();
  EXPECT_TRUE(log.contains("ingest: carried voice memo " +
                           (card.root / "DCIM/100CANON/IMG_0001.WAV").string() + " -> " +
                           (dests[0] / "GAME_0001.WAV").string()));
  // Two for each of the four runs, matching the two stamped JPEGs; copies that were not stamped
  // send no such event.
  EXPECT_EQ(events.named("ingest-landed").size(), 8u);
  auto progress = events.named("ingest-progress");
  ASSERT_EQ(progress.size(), 16u);
  EXPECT_EQ(progress[0]["phase"], "copy");
  // The total counts one run's files, not those of all four.
  EXPECT_EQ(progress[0]["total"], 4);
  // The card is untouched by a copy.
  for (const fs::path& f : card.files)
    EXPECT_EQ(read_bytes(f), card.bytes[f.string()]);
}

TEST_F(Ingest, PlanningNamesAndRefusals) {
  const fs::path card = dir / "card";
  const fs::path dest = dir / "dest";
  std::vector<fs::path> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(card / ("F" + std::to_string(i)));
    write_bytes(files.back(), filler_bytes(100, i));
  }
  write_bytes(dest / "IMG_0009.CR3", "there");
  write_bytes(dest / "IMG_0009A.CR3", "there too");
  write_bytes(dest / "README", "there");
  // In order: a free name; the same name in another case, which counts as taken; IMG_0009, where
  // the plain name and "A" exist, so "B" is next; a name without an extension, where the letter
  // goes at the end; three refused names; and a name in a new subfolder.
  IngestRequest r = request(files,
                            {"IMG_0001.JPG", "img_0001.jpg", "IMG_0009.CR3", "README", "../x.jpg",
                             "/x.jpg", ".", "2024/Game 1/IMG_0002.JPG"},
                            dest);
  TransferResult out = ingest_batch(*pool, nullptr, r);
  EXPECT_EQ(out.succeeded, 5);
  // img_0001A.jpg, IMG_0009B.CR3 and READMEA.
  EXPECT_EQ(out.renamed, 3);
  // Failed files leave no gap here, so an index in final_paths does not match the index in sources
  // once something has failed.
  EXPECT_EQ(
      out.final_paths,
      (std::vector<std::string>{(dest / "IMG_0001.JPG").string(), (dest / "img_0001A.jpg").string(),
                                (dest / "IMG_0009B.CR3").string(), (dest / "READMEA").string(),
                                (dest / "2024/Game 1/IMG_0002.JPG").string()}));
  ASSERT_EQ(out.failed.size(), 3u);
  EXPECT_EQ(out.failed[0].source, files[4].string());
  EXPECT_EQ(out.failed[0].error, "unsafe path in target name: ../x.jpg");
  EXPECT_EQ(out.failed[1].error, "unsafe path in target name: /x.jpg");
  EXPECT_EQ(out.failed[2].error, "empty target name: .");
  EXPECT_EQ(read_bytes(dest / "IMG_0009.CR3"), "there");
  EXPECT_FALSE(fs::exists(dir / "x.jpg"));

  const std::string json_text = to_json(out).dump();
  // Compared as text because the order of the keys is part of the record's form.
  EXPECT_EQ(json_text.substr(0, json_text.find("[")), "{\"total\":8,\"succeeded\":5,\"failed\":");
  EXPECT_NE(json_text.find("\"disk_full\":null,\"cancelled\":false,\"cancelled_sources\":[]}"),
            std::string::npos);
}

TEST_F(Ingest, AWholeCallFailsOnMismatchedListsOrADestinationThatCannotBeMade) {
  const fs::path card = dir / "card" / "a.jpg";
  write_bytes(card, "a");
  write_bytes(dir / "file", "in the way");
  // These errors concern the whole call, so they are thrown instead of being listed under failed.
  struct Case {
    std::vector<std::string> targets;
    fs::path dest;
    std::string error;
  } cases[] = {
      {{"a.jpg", "b.jpg"}, dir / "d1", "ingest: sources (1) and target_names (2) length mismatch"},
      {{"a.jpg"},
       dir / "file" / "sub",
       "Can't create the destination folder " + (dir / "file" / "sub").string() +
           ": Not a directory"},
  };
  for (const Case& c : cases) {
    IngestRequest r = request({card}, c.targets, c.dest);
    try {
      ingest_batch(*pool, nullptr, r);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // Mismatched lists are refused before the destination is created.
  EXPECT_FALSE(fs::exists(dir / "d1"));
}

TEST_F(Ingest, ADestinationOnADriveThatIsNotConnectedSaysSo) {
  // A file where the mount point's parent would be: nothing can be created there.
  write_bytes(dir / "media", "not a folder");
  // No drive is mounted, and media/ann is given as the folder where drives appear. The first
  // folder below it, "NIKON D850", is therefore taken as the name of a drive that is not there.
  platform::ScopedVolumeOverride volumes({{}, {dir / "media" / "ann"}, {}, false});
  write_bytes(dir / "card" / "a.jpg", "a");
  const fs::path dest = dir / "media" / "ann" / "NIKON D850" / "Photos";
  try {
    ingest_batch(*pool, nullptr, request({dir / "card" / "a.jpg"}, {"a.jpg"}, dest));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "The drive \"NIKON D850\" isn't connected. Connect it, or "
                                     "choose another destination. (" +
                                         dest.string() + ")");
  }
}

TEST_F(Ingest, EveryNameTakenFailsTheFileAndReplacesNothing) {
  const fs::path dest = dir / "dest";
  write_bytes(dest / "IMG.CR3", "kept");
  // Fills every suffix the engine may try, from 1 up to and including the limit, on top of the
  // plain name.
  for (unsigned n = 1; n <= kMaxNameSuffix; ++n)
    write_bytes(dest / suffixed_name("IMG.CR3", n), "kept");
  write_bytes(dir / "card" / "IMG.CR3", "new");
  TransferResult out =
      ingest_batch(*pool, nullptr, request({dir / "card" / "IMG.CR3"}, {"IMG.CR3"}, dest));
  EXPECT_EQ(out.succeeded, 0);
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_NE(out.failed[0].error.find("no free name for"), std::string::npos);
  EXPECT_EQ(read_bytes(dest / "IMG.CR3"), "kept");
  // With letters counted like spreadsheet columns, ALK is 1*676 + 12*26 + 11 = 999. The file is
  // only there if kMaxNameSuffix reaches that far.
  EXPECT_EQ(read_bytes(dest / "IMGALK.CR3"), "kept");
}

TEST_F(Ingest, ACancelledRunCopiesNothingUntilCleared) {
  const fs::path src = dir / "card" / "a.jpg";
  write_bytes(src, "a");
  IngestRequest r = request({src}, {"a.jpg"}, dir / "dest");
  r.run_id = "cancel-me";
  // Cancelled twice before the run starts: the mark waits for the run, and a single clear further
  // down must still remove it.
  cancel_run(r.run_id);
  cancel_run(r.run_id);
  TransferResult out = ingest_batch(*pool, nullptr, r);
  EXPECT_TRUE(out.cancelled);
  // The sources not copied are reported apart from failures, so succeeded is 0 without any error.
  EXPECT_EQ(out.cancelled_sources, std::vector<std::string>{src.string()});
  EXPECT_EQ(out.succeeded, 0);
  EXPECT_FALSE(fs::exists(dir / "dest" / "a.jpg"));
  clear_cancelled_run(r.run_id);
  EXPECT_FALSE(is_run_cancelled(r.run_id));
  out = ingest_batch(*pool, nullptr, r);
  EXPECT_FALSE(out.cancelled);
  EXPECT_EQ(out.succeeded, 1);
}

TEST_F(Ingest, MoveCarriesTheSidecarAndMemoAndLeavesTheCardEmpty) {
  const fs::path card = dir / "card" / "DCIM" / "100NIKON";
  write_bytes(card / "DSC_1.NEF", filler_bytes(50'000, 4));
  write_bytes(card / "DSC_1.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>\n");
  write_bytes(card / "DSC_1.wav", filler_bytes(1000, 5));
  // Read before the ingest, because the move takes the source away.
  const std::string raw = read_bytes(card / "DSC_1.NEF");
  IngestRequest r = request({card / "DSC_1.NEF"}, {"GAME_1.NEF"}, dir / "dest");
  r.copy = false;
  r.apply_xmp = true;
  r.exiftool = kExifTool;
  TransferResult out = ingest_batch(*pool, nullptr, r);
  EXPECT_EQ(out.succeeded, 1);
  // Applying the sidecar leaves the RAW bytes alone; the metadata travels in the .xmp file beside
  // it.
  EXPECT_EQ(read_bytes(dir / "dest" / "GAME_1.NEF"), raw);
  EXPECT_TRUE(fs::exists(dir / "dest" / "GAME_1.xmp"));
  // The memo was "DSC_1.wav" on the card and arrives with its extension in capitals.
  EXPECT_TRUE(fs::exists(dir / "dest" / "GAME_1.WAV"));
  // The folder can only be empty if the sidecar and the memo were removed along with the frame.
  EXPECT_TRUE(fs::is_empty(card)) << tree_names(card).front();
}

TEST_F(Ingest, AMoveFromACardThatCannotGiveUpItsFilesIsRefusedBeforeAnyCopy) {
  const fs::path card = dir / "card" / "DCIM" / "100NIKON";
  write_bytes(card / "DSC_1.JPG", camera_jpeg(1));
  // Answers false for the folder that holds the photo, since deleting a file needs write access to
  // its folder, and true for everything else.
  platform::set_removal_check_hook_for_tests([&](const fs::path& f) { return f != card; });
  IngestRequest r = request({card / "DSC_1.JPG"}, {"GAME_1.JPG"}, dir / "dest");
  r.copy = false;
  try {
    ingest_batch(*pool, nullptr, r);
    ADD_FAILURE() << "the move went ahead";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the card is write-protected: copy instead");
  }
  // The check runs before the destination is made, so a refused move leaves nothing behind.
  EXPECT_FALSE(fs::exists(dir / "dest"));
  // The hook still says no, yet a copy goes through, because it never has to delete anything from
  // the card.
  r.copy = true;
  EXPECT_EQ(ingest_batch(*pool, nullptr, r).succeeded, 1);
  // The hook outlives the test unless it is reset, and it refers to this function's card variable.
  platform::set_removal_check_hook_for_tests({});
  EXPECT_TRUE(fs::exists(card / "DSC_1.JPG"));
}

// The card refuses every delete; the check that should have seen it is told
// to pass, as when a delete fails for a reason no check foresees.
TEST_F(Ingest, AMoveWhoseCardFileStaysIsReportedAndRecordedAsIngested) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private tmpfs needs root";
  const fs::path card = dir / "card";
  fs::create_directories(card);
  const std::string frame = filler_bytes(20'000, 3);
  // Paths relative to the card's root.
  const std::map<std::string, std::string> files = {{"DCIM/100NIKON/DSC_1.NEF", frame},
                                                    {"DCIM/100NIKON/DSC_1.WAV", "memo"}};
  const fs::path source = card / "DCIM/100NIKON/DSC_1.NEF";
  lumora::testing::with_read_only_card(card, files, [&](lumora::testing::ChildReporter& rep) {
    // The callback uses a database pool opened inside it, not the fixture's, and passes its
    // findings to rep instead of using EXPECT.
    auto child_pool = db::DbPool::open(dir / "child.db");
    IngestRequest r = request({source}, {"GAME_1.NEF"}, dir / "dest");
    r.copy = false;
    // First without a hook: the engine must notice by itself that the card cannot be written.
    rep.begin("the real check");
    try {
      ingest_batch(*child_pool, nullptr, r);
      rep.problem("a move from a read-only card went ahead");
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()) != "the card is write-protected: copy instead")
        rep.problem(std::string("refused with ") + e.what());
    }
    rep.begin("a delete that fails after the check");
    // Now the check is told to pass, so the copy is made and only the delete at the end fails.
    platform::set_removal_check_hook_for_tests([](const fs::path&) { return true; });
    TransferResult out = ingest_batch(*child_pool, nullptr, r);
    platform::set_removal_check_hook_for_tests({});
    // The file counts as failed and not as succeeded, although a whole copy is in place. The error
    // text is what tells this apart from a copy that never landed.
    if (out.succeeded != 0 || out.failed.size() != 1 || out.failed[0].source != source.string() ||
        out.failed[0].error != "copied, card file kept")
      rep.problem("not reported as a copy that kept the card file");
    if (read_bytes(dir / "dest" / "GAME_1.NEF") != frame || read_bytes(source) != frame)
      rep.problem("the frame is not whole in both places");
    if (read_bytes(dir / "dest" / "GAME_1.WAV") != "memo") rep.problem("the memo did not copy");
    auto w = child_pool->writer();
    if (db::query_scalar<std::int64_t>(w.conn(),
                                       "SELECT COUNT(*) FROM ingest_ledger WHERE dest_path = ?1",
                                       {(dir / "dest" / "GAME_1.NEF").string()}) != 1)
      rep.problem("the copy is not in the ledger, so a retry would copy it again");
  });
}

TEST_F(Ingest, ARefusedStampWritesTheFileUnchanged) {
  std::string jpeg = camera_jpeg(7);
  // An IPTC block of its own, which the add-only stamp does not touch.
  const std::string app13 = std::string("\xFF\xED\x00\x10", 4) + std::string("Photoshop 3.0\0", 14);
  // Offset 2 is right after the two bytes that open every JPEG, where the first segment begins.
  jpeg.insert(2, app13);
  const fs::path src = dir / "card" / "IMG_1.JPG";
  write_bytes(src, jpeg);
  IngestRequest r = request({src}, {"IMG_1.JPG"}, dir / "dest");
  // A stamp is asked for, but no ExifTool is set in the request, so nothing rewrites the copy
  // after the refusal.
  r.stamp = StampRequest{{{"XMP-dc:Title", "T", false}}, {}, {}};
  RecordingSink events;
  lumora::testing::LogCapture log;
  TransferResult out = ingest_batch(*pool, &events, r);
  EXPECT_TRUE(log.contains("ingest stamp-on-copy: 1 file(s) fell back to ExifTool — "
                           "{\"existing-app13\": 1}; e.g. [(\"" +
                           src.string() + "\", \"existing-app13\")]"))
      << log.text();
  // A refused stamp is no failure: the file counts as succeeded and shows up only in
  // stamp_refused.
  EXPECT_EQ(out.succeeded, 1);
  EXPECT_EQ(out.stamp_refused, 1);
  EXPECT_TRUE(out.stamped_paths.empty());
  EXPECT_EQ(read_bytes(dir / "dest" / "IMG_1.JPG"), jpeg);
  EXPECT_TRUE(events.named("ingest-landed").empty());
}

TEST_F(Ingest, AJpegSidecarIsAppliedIntoTheCopyAndAMovedOneLeavesTheCard) {
  const fs::path card = dir / "card" / "DCIM" / "100CANON";
  const std::string sidecar =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
      "xml:lang='x-default'>From the card</rdf:li></rdf:Alt></dc:title></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>";
  // Copy first, then move, with names of their own so that the second round meets no taken name.
  for (bool copy : {true, false}) {
    const fs::path jpg = card / (copy ? "IMG_1.JPG" : "IMG_2.JPG");
    write_bytes(jpg, camera_jpeg(1));
    // Here ".xmp" follows the full file name, as in IMG_1.JPG.xmp. The RAW tests use the other
    // form, where it replaces the extension.
    write_bytes(fs::path(jpg.string() + ".xmp"), sidecar);
    IngestRequest r = request({jpg}, {copy ? "GAME_1.JPG" : "GAME_2.JPG"}, dir / "dest");
    r.copy = copy;
    r.apply_xmp = true;
    r.exiftool = kExifTool;
    // The template sets a title too, and the one in the card's sidecar must win.
    r.stamp = StampRequest{{{"XMP-dc:Title", "Template", false}}, {}, {}};
    TransferResult out = ingest_batch(*pool, nullptr, r);
    ASSERT_EQ(out.succeeded, 1);
    // Although a stamp was asked for, a JPEG that has a sidecar is not listed as stamped; its tags
    // come from the sidecar step.
    EXPECT_TRUE(out.stamped_paths.empty());
    auto tags = exiftool_tags({out.final_paths[0]});
    EXPECT_EQ(tags[out.final_paths[0]]["XMP-dc:Title"], "From the card");
    // The sidecar stays after a copy and is gone after a move, just like its photo below.
    EXPECT_EQ(fs::exists(jpg.string() + ".xmp"), copy);
    EXPECT_EQ(fs::exists(jpg), copy);
  }
}

TEST_F(Ingest, WhatIsNoPhotoFileFailsOnlyItselfInEitherMode) {
  write_bytes(dir / "card" / "good.CR3", "good");
  const auto odd = lumora::testing::make_odd_paths(dir / "card", ".CR3", false);
  // Copying comes first because the move takes good.CR3 off the card.
  for (bool copy : {true, false}) {
    std::vector<fs::path> sources;
    std::vector<std::string> targets;
    for (const auto& o : odd) {
      sources.push_back(o.path);
      targets.push_back(o.name + ".CR3");
    }
    // One real photo, placed last: it must still land after every odd path has failed.
    sources.push_back(dir / "card" / "good.CR3");
    targets.push_back("good.CR3");
    IngestRequest r = request(sources, targets, dir / (copy ? "copied" : "moved"));
    r.copy = copy;
    TransferResult out = ingest_batch(*pool, nullptr, r);
    EXPECT_EQ(out.succeeded, 1) << copy;
    ASSERT_EQ(out.failed.size(), odd.size()) << copy;
    // Failures keep the order of the sources, so each one can be matched with its odd path by
    // index.
    for (std::size_t i = 0; i < odd.size(); ++i) {
      EXPECT_EQ(out.failed[i].source, odd[i].path.string());
      EXPECT_NE(out.failed[i].error.find(odd[i].error), std::string::npos)
          << odd[i].name << ": " << out.failed[i].error;
    }
    EXPECT_TRUE(pending_files(dir / (copy ? "copied" : "moved")).empty());
    if (copy) continue;
    // Checked without following links, so a link to nothing still counts as present.
    for (const auto& o : odd)
      EXPECT_TRUE(fs::exists(fs::symlink_status(o.path))) << o.name << " was moved";
  }
}

TEST(IngestRules, WorkerCountAndJpegNames) {
  struct Count {
    long processors;
    std::size_t items;
    unsigned workers;
  } counts[] = {{8, 3, 3}, {1, 10, 2}, {12, 100, 6}, {0, 100, 4}, {-1, 3, 3}, {4, 0, 1}};
  for (const Count& c : counts)
    EXPECT_EQ(ingest_worker_count(c.processors, c.items), c.workers)
        << c.processors << " " << c.items;
  struct Name {
    const char* path;
    bool jpeg;
  } names[] = {{"a.jpg", true}, {"A.JPEG", true},  {"x.Jpe", true},     {".jpg", true},
               {"jpg", false},  {"a.jfif", false}, {"a.jpg.xmp", false}};
  for (const Name& n : names)
    EXPECT_EQ(has_jpeg_extension(n.path), n.jpeg) << n.path;
}

// Holds back the report of the first copy until another worker has reported,
// or a second has passed: the one worker that is slow to tell.
class SlowFirstReportSink final : public EventSink {
public:
  // Waiting releases the mutex, so a second worker can get in and record its count first; the list
  // then starts with 2. If the engine sends its reports one at a time, nobody else arrives, the
  // wait runs out after a second, and the order is right.
  void emit(std::string_view name, const json& payload) override {
    if (name != "ingest-progress") return;
    std::unique_lock lock(mutex_);
    if (payload["done"] == 1)
      changed_.wait_for(lock, std::chrono::seconds(1), [&] { return !done_.empty(); });
    done_.push_back(payload["done"].get<std::int64_t>());
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so the caller never reads the list while it grows.
  std::vector<std::int64_t> done() {
    std::lock_guard lock(mutex_);
    return done_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> done_;
};

TEST_F(Ingest, ProgressNeverCountsBackwardsWhenAWorkerIsSlowToReport) {
  std::vector<fs::path> files;
  std::vector<std::string> targets;
  // Six files are enough for more than one worker, without which no report could overtake another.
  for (int i = 0; i < 6; ++i) {
    files.push_back(dir / "card" / ("IMG_" + std::to_string(i) + ".JPG"));
    write_bytes(files.back(), filler_bytes(1000, i));
    targets.push_back("GAME_" + std::to_string(i) + ".JPG");
  }
  SlowFirstReportSink events;
  TransferResult out = ingest_batch(*pool, &events, request(files, targets, dir / "dest"));
  EXPECT_EQ(out.succeeded, 6);
  // Each count appears once and in rising order; a late first report must not reach the sink after
  // the second.
  EXPECT_EQ(events.done(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Ingest, TwoIngestsIntoOneFolderAtOnceKeepEveryFile) {
  const fs::path dest = dir / "dest";
  std::vector<std::vector<fs::path>> cards(2);
  std::vector<std::string> targets;
  std::set<std::string> contents;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 12; ++i) {
      fs::path p = dir / ("card" + std::to_string(c)) / ("IMG_" + std::to_string(i) + ".CR3");
      // Seeds 0 to 11 and 100 to 111 never meet, so all 24 files differ and an overwritten one
      // would be missed in the set of contents.
      const std::string bytes = filler_bytes(400'000, c * 100 + i);
      write_bytes(p, bytes);
      contents.insert(bytes);
      cards[c].push_back(p);
      // Both runs use this one list of names, which makes every name contested.
      if (c == 0) targets.push_back("GAME_" + std::to_string(i) + ".CR3");
    }
  // Sized before the threads start, so each run writes to an element of its own and nothing is
  // moved meanwhile.
  std::vector<TransferResult> results(2);
  std::vector<std::thread> runs;
  for (int c = 0; c < 2; ++c)
    runs.emplace_back([&, c] {
      IngestRequest r = request(cards[c], targets, dest);
      r.run_id = "concurrent-" + std::to_string(c);
      results[c] = ingest_batch(*pool, nullptr, r);
    });
  for (auto& t : runs)
    t.join();
  EXPECT_EQ(results[0].succeeded + results[1].succeeded, 24);
  // Each name went to one run; the other counts its copy as renamed.
  EXPECT_EQ(results[0].renamed + results[1].renamed, 12);
  std::set<std::string> landed;
  for (const auto& e : fs::directory_iterator(dest))
    landed.insert(read_bytes(e.path()));
  EXPECT_EQ(landed, contents);
  // Counts every entry, hidden ones too, so neither run may leave a pending file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator{}), 24);
}

} // namespace
} // namespace lumora::processing

namespace lumora::processing {
namespace {

TEST(MoveFile, AcrossFileSystemsCopiesThenDeletesAndNeverReplaces) {
  namespace fs = std::filesystem;
  lumora::testing::TempDir dest;
  const fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  // The test needs two different devices. Within one file system a move can be a plain rename, and
  // the copy and delete would not be tried.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dest.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // The process id keeps test processes that run at the same time from using the same file in this
  // shared folder.
  const fs::path card = shm / ("lumora-move-" + std::to_string(::getpid()));
  testing::write_bytes(card, "frame");
  testing::write_bytes(dest / "taken.CR3", "kept");
  // A taken name makes the move throw; the existing file and the card's file both stay as they
  // were.
  EXPECT_THROW(move_file(card, dest / "taken.CR3"), std::system_error);
  EXPECT_EQ(testing::read_bytes(dest / "taken.CR3"), "kept");
  // Stops here if the card's file is gone, because the move below needs it.
  ASSERT_TRUE(fs::exists(card));
  move_file(card, dest / "moved.CR3");
  EXPECT_EQ(testing::read_bytes(dest / "moved.CR3"), "frame");
  EXPECT_FALSE(fs::exists(card));
  EXPECT_TRUE(testing::pending_files(dest.path()).empty());
}

} // namespace
} // namespace lumora::processing
