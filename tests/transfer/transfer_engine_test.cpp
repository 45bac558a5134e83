/*
 * Runs transfer_batch on real files and checks three things afterwards: the bytes and names on
 * disk, the counts and errors in the returned TransferResult, and the rows kept per file path in
 * the database. The Transfer fixture supplies a source folder and a destination and builds plain
 * requests, which a test then adjusts before the call. Several tests run a table of cases over the
 * same folders, so they either rebuild the files for each case or rely on a case leaving them
 * unchanged. Tests that mount a drive work in a child process with its own database and report
 * problems as text. The cancel tests hold a run at a known file, through before_file, while the
 * cancel is given.
 */
#include "processing/transfer_engine.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_run.hpp"
#include "core/sync_batch.hpp"
#include "db/query.hpp"
#include "engine_fixture.hpp"
#include "imaging/jpeg_output.hpp"
#include "platform/file_removal.hpp"
#include "processing/rename_place.hpp"
#include "read_only_card.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;

// The 4 by 4 image needs 4 * 4 * 3 = 48 bytes, all 200, so it encodes to a real JPEG. Tests use it
// as a watermark that does decode, so that a failure must come from something else.
std::string small_jpeg() {
  imaging::Rgb8Image image{4, 4, std::vector<std::uint8_t>(4 * 4 * 3, 200)};
  std::vector<std::uint8_t> bytes = imaging::encode_jpeg_with_icc(image, 90, {});
  return std::string(bytes.begin(), bytes.end());
}

class Transfer : public EngineTest {
protected:
  // Only the source folder is created. The destination is left to transfer_batch, so a test can
  // tell from its absence that a refused run stopped before making anything.
  Transfer() : shoot(dir / "shoot"), dest(dir / "out") { fs::create_directories(shoot); }
  std::string in_shoot(const std::string& name) const { return (shoot / name).string(); }
  std::string in_dest(const std::string& name) const { return (dest / name).string(); }
  // Names are taken relative to the shoot folder and may hold a subfolder, as in
  // "100CAM/IMG_0001.JPG". Their order becomes the order of the sources, which the tests expect
  // again in final_paths and failed. Fields not set here keep their defaults; the conflict rule
  // left that way behaves as Rename.
  TransferRequest request(const std::vector<std::string>& names,
                          TransferMode mode = TransferMode::Copy) const {
    TransferRequest r;
    for (const std::string& n : names)
      r.sources.push_back(in_shoot(n));
    r.destination = dest.string();
    r.mode = mode;
    return r;
  }

  fs::path shoot;
  fs::path dest;
};

TEST_F(Transfer, ATakenNameIsRenamedSkippedOrOverwrittenByTheRule) {
  struct Case {
    TransferMode mode;
    ConflictRule rule;
    // What the destination holds afterwards, in the order names_in returns it. The last entry is
    // also the path expected for the incoming file, so a renamed case must end with the new name:
    // IMG_1A.JPG, not IMG_1.JPG.
    std::vector<std::string> dest_names;
    std::string at_taken_name;
    std::int64_t succeeded, renamed, skipped;
    // A copy leaves its source, and so does a skipped move; the source goes only when a move
    // succeeded.
    bool source_stays;
  };
  const Case cases[] = {
      {TransferMode::Copy, ConflictRule::Rename, {"IMG_1.JPG", "IMG_1A.JPG"}, "old", 1, 1, 0, true},
      {TransferMode::Copy, ConflictRule::Skip, {"IMG_1.JPG"}, "old", 0, 0, 1, true},
      {TransferMode::Copy, ConflictRule::Overwrite, {"IMG_1.JPG"}, "new", 1, 0, 0, true},
      {TransferMode::Move,
       ConflictRule::Rename,
       {"IMG_1.JPG", "IMG_1A.JPG"},
       "old",
       1,
       1,
       0,
       false},
      {TransferMode::Move, ConflictRule::Skip, {"IMG_1.JPG"}, "old", 0, 0, 1, true},
      {TransferMode::Move, ConflictRule::Overwrite, {"IMG_1.JPG"}, "new", 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(int(c.mode)) + "/" + std::to_string(int(c.rule));
    // Each case starts from one "old" file in the destination and one "new" file in the shoot.
    // Without the reset, an earlier move would have taken the source away and an earlier overwrite
    // would have changed the target.
    fs::remove_all(dest);
    put(dest / "IMG_1.JPG", "old");
    put(shoot / "IMG_1.JPG", "new");
    TransferRequest r = request({"IMG_1.JPG"}, c.mode);
    r.on_conflict = c.rule;
    TransferResult out = transfer_batch(*pool, r);
    EXPECT_EQ(out.total, 1) << label;
    EXPECT_EQ(out.succeeded, c.succeeded) << label;
    EXPECT_EQ(out.renamed, c.renamed) << label;
    EXPECT_EQ(out.skipped, c.skipped) << label;
    EXPECT_TRUE(out.failed.empty()) << label;
    EXPECT_EQ(names_in(dest), c.dest_names) << label;
    EXPECT_EQ(get(dest / "IMG_1.JPG"), c.at_taken_name) << label;
    if (c.renamed) {
      EXPECT_EQ(get(dest / "IMG_1A.JPG"), "new") << label;
    }
    if (c.succeeded) {
      EXPECT_EQ(out.final_paths, std::vector<std::string>{in_dest(c.dest_names.back())}) << label;
    }
    EXPECT_EQ(fs::exists(shoot / "IMG_1.JPG"), c.source_stays) << label;
    EXPECT_EQ(out.destination_folder, dest.string()) << label;
  }
}

// Cameras restart their numbering per folder, so one batch holds two photos
// of one name; whatever the rule, neither may replace the other.
TEST_F(Transfer, TwoSourcesOfOneNameBothSurviveUnderEveryRule) {
  // Each row runs four times, for two extensions and two modes, and its counts must be the same in
  // all four. Six rows make 24 runs.
  struct Case {
    ConflictRule rule;
    bool dest_had_one;                  // IMG_0001 was in the destination before the run
    std::string landed_100, landed_101; // stems; empty: left where it was
    std::int64_t renamed, skipped;
  };
  // The rule governs files that were there before the run; a name taken by the batch itself leads
  // to a rename under all three rules. With Skip and an empty destination, the 101CAM photo lands
  // as IMG_0001A, giving renamed 1 and skipped 0. With Overwrite over an old file, the first photo
  // replaces it and the second steps aside to IMG_0001A.
  const Case cases[] = {
      {ConflictRule::Rename, true, "IMG_0001A", "IMG_0001B", 2, 0},
      {ConflictRule::Skip, true, "", "", 0, 2},
      {ConflictRule::Overwrite, true, "IMG_0001", "IMG_0001A", 1, 0},
      {ConflictRule::Rename, false, "IMG_0001", "IMG_0001A", 1, 0},
      {ConflictRule::Skip, false, "IMG_0001", "IMG_0001A", 1, 0},
      {ConflictRule::Overwrite, false, "IMG_0001", "IMG_0001A", 1, 0},
  };
  // A RAW carries its sidecar, which must follow it under its new stem.
  for (const std::string ext : {".JPG", ".CR3"}) {
    const bool raw = ext == ".CR3";
    for (TransferMode mode : {TransferMode::Copy, TransferMode::Move}) {
      for (const Case& c : cases) {
        const std::string label = ext + " mode " + std::to_string(int(mode)) + " rule " +
                                  std::to_string(int(c.rule)) + (c.dest_had_one ? " over" : "");
        // Both folders are cleared because a move takes sources away, and because files landed by
        // the last case would count as names taken before this run.
        fs::remove_all(dest);
        fs::remove_all(shoot);
        const std::string cams[] = {"100CAM", "101CAM"};
        for (const std::string& cam : cams) {
          // The content is the name of the camera folder, so the bytes found under a name later
          // show which of the two sources landed there.
          put(shoot / cam / ("IMG_0001" + ext), cam);
          if (raw) put(shoot / cam / "IMG_0001.xmp", "xmp " + cam);
        }
        if (c.dest_had_one) {
          put(dest / ("IMG_0001" + ext), "old");
          if (raw) put(dest / "IMG_0001.xmp", "xmp old");
        }
        TransferRequest r = request({"100CAM/IMG_0001" + ext, "101CAM/IMG_0001" + ext}, mode);
        r.on_conflict = c.rule;
        TransferResult out = transfer_batch(*pool, r);

        // Built from the table row and then compared as a whole, so an extra file counts as a
        // failure just like a missing one. For Rename over an old .CR3 it holds six entries:
        // IMG_0001, IMG_0001A and IMG_0001B, each with its .xmp.
        std::map<std::string, std::string> expected; // destination name -> bytes
        std::vector<std::string> finals;
        const std::string landed[] = {c.landed_100, c.landed_101};
        for (int i = 0; i < 2; ++i) {
          // An empty stem means the photo was skipped, so it adds neither a destination file nor a
          // final path.
          if (landed[i].empty()) continue;
          expected[landed[i] + ext] = cams[i];
          if (raw) expected[landed[i] + ".xmp"] = "xmp " + cams[i];
          finals.push_back(in_dest(landed[i] + ext));
        }
        // The old file must survive unless a photo of the batch took its name, which happens only
        // in the Overwrite rows. Its sidecar shares its fate, so an old sidecar beside a new RAW
        // would show up as a difference.
        if (c.dest_had_one && !expected.count("IMG_0001" + ext)) {
          expected["IMG_0001" + ext] = "old";
          if (raw) expected["IMG_0001.xmp"] = "xmp old";
        }
        std::map<std::string, std::string> found;
        for (const std::string& n : names_in(dest))
          found[n] = get(dest / n);
        EXPECT_EQ(found, expected) << label;
        EXPECT_EQ(out.succeeded, std::int64_t(finals.size())) << label;
        EXPECT_EQ(out.final_paths, finals) << label;
        EXPECT_EQ(out.renamed, c.renamed) << label;
        EXPECT_EQ(out.skipped, c.skipped) << label;
        EXPECT_TRUE(out.failed.empty()) << label;
        for (int i = 0; i < 2; ++i) {
          // The sidecar is held to the same answer as its RAW: both stay for a copy or a skip, and
          // both go with a move that landed.
          const bool stays = mode == TransferMode::Copy || landed[i].empty();
          const fs::path source = shoot / cams[i] / ("IMG_0001" + ext);
          EXPECT_EQ(fs::exists(source), stays) << label << " " << cams[i];
          if (raw) {
            EXPECT_EQ(fs::exists(source.parent_path() / "IMG_0001.xmp"), stays) << label;
          }
          // Every photo of the batch is somewhere, whole.
          const bool arrived = std::any_of(found.begin(), found.end(),
                                           [&](const auto& f) { return f.second == cams[i]; });
          // This check does not use the table row: either some destination file has the photo's
          // bytes, or the source still has them.
          EXPECT_TRUE(arrived || get(source) == cams[i]) << label << " lost " << cams[i];
        }
      }
    }
  }
}

// The old target is read-only, and a source that cannot be read must leave its mode as well as its
// bytes alone. Write protection that was lifted before the source proved readable, and not put
// back, would show here as a mode other than 0444. The files are not rebuilt between cases, so
// damage done by one case shows in the next ones too.
TEST_F(Transfer, AFailedOverwriteLeavesTheOldTargetLocked) {
  put(dest / "IMG_1.JPG", "protected in the camera");
  fs::permissions(dest / "IMG_1.JPG", fs::perms(0444));
  ::mkfifo((shoot / "pipe.JPG").c_str(), 0600);
  struct Case {
    TransferMode mode;
    std::string source; // in the shoot; none of them can be read as a photo
  };
  // One source is missing and the other is a FIFO with no writer. A plain blocking open of the
  // FIFO for reading would hang the test instead of failing the file.
  const Case cases[] = {
      {TransferMode::Copy, "gone.JPG"},
      {TransferMode::Copy, "pipe.JPG"},
      {TransferMode::Move, "gone.JPG"},
      {TransferMode::Move, "pipe.JPG"},
  };
  for (const Case& c : cases) {
    TransferRequest r = request({c.source}, c.mode);
    // The stem turns each source towards the locked file: gone.JPG keeps its extension and aims at
    // IMG_1.JPG.
    r.target_stems = std::vector<std::string>{"IMG_1"};
    r.on_conflict = ConflictRule::Overwrite;
    TransferResult out = transfer_batch(*pool, r);
    EXPECT_EQ(out.failed.size(), 1u) << c.source;
    EXPECT_EQ(mode_of(dest / "IMG_1.JPG"), 0444u) << int(c.mode) << " " << c.source;
    EXPECT_EQ(get(dest / "IMG_1.JPG"), "protected in the camera");
  }
}

// Makes the removal check answer no for one folder and yes for others while the object lives. The
// destructor clears the hook even when a test returns early, so the answer cannot leak into later
// tests. It clears the hook instead of restoring an earlier one, so two of these must not overlap.
class RemovalRefused {
public:
  // Paths are compared by their text, not by the folder they lead to, so the folder must be
  // spelled the way the sources spell their parent.
  explicit RemovalRefused(fs::path folder) {
    platform::set_removal_check_hook_for_tests(
        [folder = std::move(folder)](const fs::path& f) { return f != folder; });
  }
  ~RemovalRefused() { platform::set_removal_check_hook_for_tests({}); }
};

// One folder that refuses removal stops the whole batch, including the photo on the disk that
// could have moved. The refusal arrives as an exception, not as an entry in failed.
TEST_F(Transfer, AMoveFromACardThatCannotGiveUpItsFilesIsRefusedBeforeAnyCopy) {
  const fs::path card = dir / "card" / "DCIM" / "100CAM";
  put(card / "IMG_1.JPG", "card photo");
  put(shoot / "IMG_2.JPG", "disk photo");
  RemovalRefused refused(card);
  TransferRequest r = request({"IMG_2.JPG"}, TransferMode::Move);
  // The card file is added by hand because request builds paths under the shoot folder. It goes in
  // front, so the batch holds both a refused and a movable source.
  r.sources.insert(r.sources.begin(), (card / "IMG_1.JPG").string());
  try {
    transfer_batch(*pool, r);
    ADD_FAILURE() << "the move went ahead";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the card is write-protected: copy instead");
  }
  // Since the destination does not exist, the check must have run before the folder was made and
  // before a byte was copied.
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(get(card / "IMG_1.JPG"), "card photo");
  EXPECT_EQ(get(shoot / "IMG_2.JPG"), "disk photo");
  // A copy takes nothing from the card, so it goes ahead.
  r.mode = TransferMode::Copy;
  // The hook still refuses the card folder at this point, so both files arriving shows that a copy
  // does not depend on the removal check.
  EXPECT_EQ(transfer_batch(*pool, r).succeeded, 2);
}

// Works in two phases on one read-only mount. First the real check must refuse the move outright.
// Then a hook lets the check pass, so that the copies are made and the deletes fail; the files are
// then reported as failed although their copies stay.
TEST_F(Transfer, AMoveFromAReadOnlyCardIsRefusedAndOneThatCouldNotDeleteKeepsTheCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private tmpfs needs root";
  const fs::path card = dir / "card";
  fs::create_directories(card);
  const std::map<std::string, std::string> files = {
      {"IMG_1.CR3", "raw frame"}, {"IMG_1.xmp", "sidecar"}, {"IMG_2.JPG", "jpeg frame"}};
  lumora::testing::with_read_only_card(card, files, [&](lumora::testing::ChildReporter& r) {
    // The child opens a database of its own, so its rows and connections stay apart from the pool
    // the parent holds.
    auto child_pool = db::DbPool::open(dir / "child.db");
    TransferRequest req = request({}, TransferMode::Move);
    for (const char* name : {"IMG_1.CR3", "IMG_2.JPG"})
      req.sources.push_back((card / name).string());
    {
      // The inner block gives the writer back before transfer_batch needs the database to carry
      // the rating over.
      auto w = child_pool->writer();
      db::execute(w.conn(), "INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)",
                  {req.sources[0]});
    }
    r.begin("the real check");
    try {
      transfer_batch(*child_pool, req);
      r.problem("a move from a read-only card went ahead");
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()) != "the card is write-protected: copy instead")
        r.problem(std::string("refused with ") + e.what());
    }
    if (fs::exists(dest)) r.problem("the refused move made the destination");

    r.begin("a delete that fails after the check");
    // Answering yes for each folder takes the move past the check and on to the delete, which the
    // read-only mount then refuses. The hook is cleared right after the call.
    platform::set_removal_check_hook_for_tests([](const fs::path&) { return true; });
    TransferResult out = transfer_batch(*child_pool, req);
    platform::set_removal_check_hook_for_tests({});
    // Failures are counted per requested photo: the map holds three files, but the sidecar travels
    // with IMG_1.CR3 and gets no entry of its own.
    if (out.succeeded != 0 || out.failed.size() != 2) r.problem("not reported per file");
    for (const TransferFailure& f : out.failed)
      if (f.error != "copied, card file kept") r.problem("reported as " + f.error);
    if (names_in(dest) != std::vector<std::string>{"IMG_1.CR3", "IMG_1.xmp", "IMG_2.JPG"})
      r.problem("the copies are not all there");
    for (const auto& [name, bytes] : files)
      if (get(dest / name) != bytes || get(card / name) != bytes)
        r.problem(name + " is not whole in both places");
    auto w = child_pool->writer();
    // Both files still exist, so the rating must have been copied to the new path, not moved off
    // the old one.
    for (const std::string& key : {req.sources[0], in_dest("IMG_1.CR3")})
      if (db::query_scalar<std::int64_t>(
              w.conn(), "SELECT COUNT(*) FROM photo_ratings WHERE file_path = ?1", {key}) != 1)
        r.problem("the rating is not on both files: " + key);
  });
}

TEST_F(Transfer, AFileIsNeverCopiedOrMovedOntoItself) {
  put(shoot / "IMG_1.JPG", "only copy");
  // A hard link gives one file two names, so comparing paths cannot show that source and target
  // are the same. With the stem "same", the target path is same.JPG, yet writing to it or deleting
  // the source afterwards would touch the photo itself.
  fs::create_hard_link(shoot / "IMG_1.JPG", shoot / "same.JPG");
  struct Case {
    TransferMode mode;
    ConflictRule rule;
    std::vector<std::string> stems; // empty: the file's own name
    std::int64_t skipped;
  };
  // "same" is the photo under a second name, as a case-only difference shows
  // it on a drive that ignores case.
  const Case cases[] = {
      {TransferMode::Copy, ConflictRule::Overwrite, {}, 1},
      {TransferMode::Copy, ConflictRule::Skip, {}, 1},
      {TransferMode::Copy, ConflictRule::Overwrite, {"same"}, 1},
      {TransferMode::Move, ConflictRule::Rename, {}, 1},
      {TransferMode::Move, ConflictRule::Overwrite, {"same"}, 1},
  };
  // Nothing is rebuilt between cases: each must be skipped and leave the folder with the same two
  // names for the next.
  for (const Case& c : cases) {
    TransferRequest r = request({"IMG_1.JPG"}, c.mode);
    r.destination = shoot.string();
    r.on_conflict = c.rule;
    // The field stays unset for the cases that keep the file's own name, since a list of stems has
    // to match the number of sources.
    if (!c.stems.empty()) r.target_stems = c.stems;
    TransferResult out = transfer_batch(*pool, r);
    EXPECT_EQ(out.skipped, c.skipped) << int(c.mode) << "/" << int(c.rule);
    EXPECT_EQ(out.succeeded, 0);
    EXPECT_EQ(names_in(shoot), (std::vector<std::string>{"IMG_1.JPG", "same.JPG"}));
    EXPECT_EQ(get(shoot / "IMG_1.JPG"), "only copy");
  }
  // A copy into its own folder under the rename rule keeps both.
  TransferRequest keep_both = request({"IMG_1.JPG"});
  // Rename was also the rule of the move skipped above, where the file already was in the folder
  // asked for. A copy asks for a second file, so it takes the next free name, IMG_1A.JPG.
  keep_both.destination = shoot.string();
  TransferResult out = transfer_batch(*pool, keep_both);
  EXPECT_EQ(out.final_paths, std::vector<std::string>{in_shoot("IMG_1A.JPG")});
  EXPECT_EQ(out.renamed, 1);
  EXPECT_EQ(get(shoot / "IMG_1A.JPG"), "only copy");
}

// Three different reasons to fail in one batch: the first source is missing, the second is a FIFO,
// and the third is readable but finds a folder under its target name. Each must be reported and
// none may stop the files after it.
TEST_F(Transfer, AFailedOverwriteLeavesTheOldTargetWhole) {
  put(dest / "IMG_1.JPG", "the photo that was there");
  put(dest / "IMG_2.JPG", "another one");
  fs::create_directories(dest / "IMG_3.JPG");
  put(shoot / "IMG_3.JPG", "three");
  ::mkfifo((shoot / "IMG_2.JPG").c_str(), 0600);
  TransferRequest r = request({"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"});
  r.on_conflict = ConflictRule::Overwrite;
  TransferResult out = transfer_batch(*pool, r);
  EXPECT_EQ(out.succeeded, 0);
  // The size is asserted because the lines below index the list. The failures come in the order of
  // the sources.
  ASSERT_EQ(out.failed.size(), 3u);
  EXPECT_NE(out.failed[0].error.find("No such file or directory"), std::string::npos)
      << out.failed[0].error;
  EXPECT_NE(out.failed[1].error.find("is not a regular file"), std::string::npos)
      << out.failed[1].error;
  EXPECT_EQ(out.failed[2].error, in_dest("IMG_3.JPG") + " is a folder");
  EXPECT_EQ(get(dest / "IMG_1.JPG"), "the photo that was there");
  EXPECT_EQ(get(dest / "IMG_2.JPG"), "another one");
  // Listing the whole folder also shows that no half-written copy was left beside the old targets.
  EXPECT_EQ(names_in(dest), (std::vector<std::string>{"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"}));
}

// Runs body in a child with a private tmpfs of `size` mounted at `where`.
void with_small_drive(const fs::path& where, const char* size,
                      const std::function<void(lumora::testing::ChildReporter&)>& body) {
  // The body reports through ChildReporter because a gtest failure recorded in the child's memory
  // would not reach the parent.
  auto report = lumora::testing::run_in_child(
      [&](lumora::testing::ChildReporter& r) {
        r.begin("mount");
        const std::string options = std::string("size=") + size;
        // The order matters. The new mount namespace comes first, then all its mounts are made
        // private, because a shared mount would pass the tmpfs on to the parent's namespace. Only
        // then is the tmpfs mounted. The chain stops at the first failure, so errno still belongs
        // to that call when the message is built. No unmount is needed, as the mount goes away
        // with the namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
          r.problem(std::string("no private tmpfs: ") + std::strerror(errno));
          return;
        }
        body(r);
      },
      std::chrono::seconds(60));
  lumora::testing::expect_no_failures(report);
  // A child that stopped early may have had no problem to report, so reaching the end is checked
  // as well.
  EXPECT_TRUE(report.finished);
}

// The 4 MiB drive already holds the 2 MiB target, so 2 MiB are free for a 3 MiB source and the
// copy breaks off partway. The new file would fit if the old one were emptied first, so running
// out of room also shows that the old bytes were kept until the copy was whole.
TEST_F(Transfer, AnOverwriteThatRunsOutOfRoomMidCopyKeepsTheOldTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private tmpfs needs root";
  fs::create_directories(dest);
  put(shoot / "IMG_1.CR3", std::string(3 << 20, 'n'));
  with_small_drive(dest, "4m", [&](lumora::testing::ChildReporter& r) {
    r.begin("overwrite");
    put(dest / "IMG_1.CR3", std::string(2 << 20, 'o'));
    auto child_pool = db::DbPool::open(dir / "child.db");
    // The second mode runs on what the first left behind, so it meets the same shortage only if
    // the first failure cleaned up after itself.
    for (TransferMode mode : {TransferMode::Copy, TransferMode::Move}) {
      TransferRequest req = request({"IMG_1.CR3"}, mode);
      req.on_conflict = ConflictRule::Overwrite;
      TransferResult out = transfer_batch(*child_pool, req);
      // The size is tested first, so the index is not reached on an empty list.
      if (out.failed.size() != 1 ||
          out.failed[0].error.find("No space left on device") == std::string::npos)
        r.problem("the overwrite did not fail for want of room");
      if (get(dest / "IMG_1.CR3") != std::string(2 << 20, 'o'))
        r.problem("the old target was changed");
      if (names_in(dest) != std::vector<std::string>{"IMG_1.CR3"})
        r.problem("something was left in the destination");
      if (get(shoot / "IMG_1.CR3") != std::string(3 << 20, 'n')) r.problem("the source changed");
    }
  });
}

// The tmpfs is another filesystem, where a plain rename cannot work, so the move has to copy and
// then delete. On 2 MiB the 1 MiB file fits with its small companions, while the 3 MiB file does
// not, so one run shows both outcomes.
TEST_F(Transfer, AMoveToAnotherDriveDeletesTheSourceOnlyOnceTheCopyIsWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private tmpfs needs root";
  fs::create_directories(dest);
  put(shoot / "small.CR3", std::string(1 << 20, 's'));
  put(shoot / "small.xmp", "sidecar");
  put(shoot / "small.WAV", "memo");
  put(shoot / "large.CR3", std::string(3 << 20, 'l'));
  // A move keeps this mode, whereas a copy of a read-only photo ends up writable.
  fs::permissions(shoot / "small.CR3", fs::perms(0444));
  with_small_drive(dest, "2m", [&](lumora::testing::ChildReporter& r) {
    r.begin("move");
    auto child_pool = db::DbPool::open(dir / "child.db");
    TransferResult out =
        transfer_batch(*child_pool, request({"small.CR3", "large.CR3"}, TransferMode::Move));
    if (out.final_paths != std::vector<std::string>{in_dest("small.CR3")})
      r.problem("the small file did not arrive");
    if (get(dest / "small.CR3") != std::string(1 << 20, 's')) r.problem("the copy differs");
    if (mode_of(dest / "small.CR3") != 0444) r.problem("the moved photo lost its protection");
    if (fs::exists(shoot / "small.CR3")) r.problem("the moved source stayed");
    if (get(dest / "small.xmp") != "sidecar" || fs::exists(shoot / "small.xmp"))
      r.problem("the sidecar did not move");
    if (get(dest / "small.WAV") != "memo" || fs::exists(shoot / "small.WAV"))
      r.problem("the memo did not move");
    // The failure belongs to the large file alone; the small one, moved earlier in the same run,
    // stays moved.
    if (out.failed.size() != 1 || out.failed[0].source != in_shoot("large.CR3"))
      r.problem("the file that does not fit did not fail");
    if (get(shoot / "large.CR3") != std::string(3 << 20, 'l'))
      r.problem("the source that did not fit was touched");
    // The list has no trace of large.CR3, so the part of it that was written must have been
    // removed.
    if (names_in(dest) != std::vector<std::string>{"small.CR3", "small.WAV", "small.xmp"})
      r.problem("something was left in the destination");
  });
}

TEST_F(Transfer, TargetStemsAreSanitisedAndMustMatchTheFiles) {
  // In the first stem the outer spaces go, and the slash and the double dot each become one dash:
  // " a/b..c " gives a-b-c. A stem of dots alone leaves nothing usable, so the file keeps its own
  // name, X. The extension comes from the source in each case.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {" a/b..c ", {"a-b-c.CR3"}},
      {"...", {"X.CR3"}},
      {"Game 2: Home", {"Game 2- Home.CR3"}},
  };
  put(shoot / "X.CR3", "raw");
  for (const auto& [stem, expected] : cases) {
    // Cleared so that the list of names holds this case's file alone.
    fs::remove_all(dest);
    TransferRequest r = request({"X.CR3"});
    r.target_stems = std::vector<std::string>{stem};
    TransferResult out = transfer_batch(*pool, r);
    EXPECT_EQ(out.succeeded, 1) << stem;
    EXPECT_EQ(names_in(dest), expected) << stem;
  }
  put(shoot / "README", "no extension");
  TransferRequest bare = request({"README"});
  // A source without an extension gives a target without one, so the name is "notes" with no dot
  // added.
  bare.target_stems = std::vector<std::string>{"notes"};
  EXPECT_EQ(transfer_batch(*pool, bare).final_paths, std::vector<std::string>{in_dest("notes")});

  TransferRequest mismatch = request({"X.CR3", "README"});
  mismatch.target_stems = std::vector<std::string>{"one"};
  // Removed first, so that its absence after the error proves the count was checked before the
  // destination was made.
  fs::remove_all(dest);
  try {
    transfer_batch(*pool, mismatch);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "target_stems (1) must match the files (2)");
  }
  EXPECT_FALSE(fs::exists(dest));
  put(dir / "a-file", "");
  TransferRequest under_file = request({"X.CR3"});
  // The parent of this destination is a regular file, so the folder cannot be created. That
  // concerns the whole run, so it throws instead of filing one failure per photo.
  under_file.destination = (dir / "a-file" / "out").string();
  EXPECT_THROW(transfer_batch(*pool, under_file), std::runtime_error);
}

TEST_F(Transfer, FilesThatCannotBeProducedFailWithTheReasonAndWriteNothing) {
  put(shoot / "IMG_1.JPG", "jpeg");
  put(shoot / "IMG_2.CR3", "raw");
  put(shoot / "clip.mov", "video");
  put(shoot / "CLIP.MOV", "video");
  put(shoot / "notes", "text");
  // One mark decodes and the other holds plain text, which lets the cases tell a bad watermark
  // from a bad photo.
  put(dir / "mark.jpg", small_jpeg());
  put(dir / "broken-mark.png", "not a png");
  fs::create_directories(shoot / "folder.JPG");
  const watermark::WatermarkSpec mark{(dir / "mark.jpg").string(), "center", 50, 20};
  // Copies the spec and swaps the image path alone, so the watermark cases differ in nothing but
  // the file they point to.
  auto with_mark = [&](std::string path) {
    watermark::WatermarkSpec moved = mark;
    moved.image_path = std::move(path);
    return watermark::WatermarkChoice{3, moved};
  };
  // Errors with this prefix turn down the export as it was asked for, while errors from the render
  // step start with "transform failed: ".
  const std::string cannot = "cannot produce the export you asked for: ";
  // IMG_1.JPG holds no picture, so every render of it fails at the decode.
  const std::string no_render = "transform failed: decoding " + in_shoot("IMG_1.JPG") + ": ";
  struct Case {
    std::string name;
    std::function<void(TransferRequest&)> ask;
    std::string error; // a prefix of the error
  };
  // The trailing slash in "IMG_1.JPG/" leaves a path whose last part is empty, hence no file name.
  // clip.mov and CLIP.MOV show that the message repeats the extension as it is written, and
  // "notes" that it finds other words when there is none.
  const std::vector<Case> cases = {
      {"folder.JPG", [](TransferRequest&) {}, "is a folder, not a photo"},
      {"IMG_1.JPG/", [](TransferRequest&) {}, "could not extract file name"},
      {"IMG_1.JPG",
       [](TransferRequest& r) {
         r.mode = TransferMode::Move;
         r.format = TransferFormat::Png;
       },
       "format conversion requires Copy mode"},
      {"IMG_2.CR3", [](TransferRequest& r) { r.max_long_edge = 2000; },
       cannot + "it cannot be written in its own format — choose JPEG, PNG or TIFF as the export "
                "format"},
      {"clip.mov", [](TransferRequest& r) { r.sharpen = 1; },
       cannot + "this build cannot render mov files, so there is nothing to sharpen"},
      {"CLIP.MOV",
       [&](TransferRequest& r) {
         // Both a new format and a watermark are asked for, and the message speaks of the
         // watermark.
         r.format = TransferFormat::Jpeg;
         r.watermark = with_mark(mark.image_path);
       },
       cannot + "this build cannot render MOV files, so there is nothing to composite a "
                "watermark onto"},
      {"notes", [](TransferRequest& r) { r.format = TransferFormat::Tiff; },
       cannot + "this build cannot render these files"},
      {"IMG_1.JPG",
       [](TransferRequest& r) {
         // The choice names preset 7 but carries no spec, which is reported as a preset that no
         // longer exists.
         r.watermark = watermark::WatermarkChoice{7, {}};
       },
       cannot + "the watermark cannot be drawn: watermark preset 7 no longer exists"},
      {"IMG_1.JPG",
       [&](TransferRequest& r) { r.watermark = with_mark((dir / "gone.png").string()); },
       cannot + "the watermark cannot be drawn: opening watermark " + (dir / "gone.png").string()},
      {"IMG_1.JPG",
       [&](TransferRequest& r) { r.watermark = with_mark((dir / "broken-mark.png").string()); },
       cannot + "the watermark cannot be drawn: decoding watermark "},
      {"IMG_1.JPG", [&](TransferRequest& r) { r.watermark = with_mark(mark.image_path); },
       no_render},
      {"IMG_1.JPG", [](TransferRequest& r) { r.jpeg_quality = 80; }, no_render},
      {"IMG_1.JPG", [](TransferRequest& r) { r.max_file_size_kb = 500; }, no_render},
      {"IMG_1.JPG", [](TransferRequest& r) { r.format = TransferFormat::Tiff; }, no_render},
      {"IMG_2.CR3", [](TransferRequest& r) { r.format = TransferFormat::Jpeg; },
       "transform failed: " + in_shoot("IMG_2.CR3") +
           " is RAW — rendering it needs the bundled exiftool, which could not be resolved"},
      {"gone.JPG", [](TransferRequest&) {}, in_shoot("gone.JPG") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    TransferRequest r = request({c.name});
    c.ask(r);
    TransferResult out = transfer_batch(*pool, r);
    EXPECT_EQ(out.succeeded, 0) << c.error;
    ASSERT_EQ(out.failed.size(), 1u) << c.error;
    // Only the start is compared. An error shorter than the expected prefix also fails, since
    // substr then returns the shorter text.
    EXPECT_EQ(out.failed[0].error.substr(0, c.error.size()), c.error);
    EXPECT_TRUE(names_in(dest).empty()) << c.error;
  }
  // The cases ran on this one source, among them a move, and it must still be there unchanged.
  EXPECT_EQ(get(shoot / "IMG_1.JPG"), "jpeg");
}

// Neither source holds a picture, only a few words of text, so an attempt to decode one would fail
// the file. Success together with equal bytes therefore shows that the request was treated as a
// plain copy.
TEST_F(Transfer, OptionsThatChangeNothingCopyTheBytes) {
  put(shoot / "IMG_1.JPG", "jpeg bytes");
  put(shoot / "IMG_2.CR3", "raw bytes");
  put(dir / "mark.jpg", small_jpeg());
  struct Case {
    std::string name;
    std::function<void(TransferRequest&)> ask;
  };
  const std::vector<Case> cases = {
      {"IMG_1.JPG", [](TransferRequest& r) { r.format = TransferFormat::Jpeg; }},
      {"IMG_1.JPG",
       [&](TransferRequest& r) {
         // Opacity 0 draws nothing, as the render path would.
         r.watermark = watermark::WatermarkChoice{
             1, watermark::WatermarkSpec{(dir / "mark.jpg").string(), "center", 0, 20}};
       }},
      {"IMG_2.CR3",
       [](TransferRequest& r) {
         // This test stores no crop or adjustment for the file and sets no size limit, so these
         // options have nothing to act on. The RAW can therefore keep its own format.
         r.apply_crops = true;
         r.apply_adjustments = true;
         r.dont_enlarge = false;
         r.embed_metadata = false;
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest);
    TransferRequest r = request({c.name});
    c.ask(r);
    TransferResult out = transfer_batch(*pool, r);
    // The message looks into the failed list only when it has an entry, as it is empty when the
    // count is wrong for another reason.
    ASSERT_EQ(out.succeeded, 1) << c.name << ": "
                                << (out.failed.empty() ? "" : out.failed[0].error);
    EXPECT_EQ(get(dest / c.name), get(shoot / c.name));
  }
}

TEST_F(Transfer, EveryNameTakenFailsTheFileAndReplacesNothing) {
  put(shoot / "T.CR3", "mine");
  put(dest / "T.CR3", "kept");
  // The plain name was taken above, and this loop takes each suffixed one, the last included. One
  // free name would be enough for the transfer to succeed.
  for (unsigned n = 1; n <= kMaxNameSuffix; ++n)
    put(dest / suffixed_name("T.CR3", n), "kept");
  TransferResult out = transfer_batch(*pool, request({"T.CR3"}));
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_EQ(out.failed[0].error,
            "no free name for " + in_dest("T.CR3") + ": every name tried is taken");
  // Suffix letters follow the stem with nothing between them, so T and the suffix ALK make
  // TALK.CR3. It is one of the names tried and must keep its bytes.
  EXPECT_EQ(get(dest / "TALK.CR3"), "kept");
  EXPECT_EQ(names_in(dest).size(), std::size_t(kMaxNameSuffix) + 1);
}

// Plain copies are written and synced as a batch before any of them takes
// its name or its records; one whose sync fails is that file's failure, with
// no name, no pending file and no records, and the others arrive in order.
TEST_F(Transfer, ABatchIsSyncedBeforeItsNamesAndAFailedSyncFailsOnlyItsFile) {
  const std::vector<std::string> names = {"a.JPG", "b.JPG", "c.JPG", "d.JPG", "e.JPG"};
  for (const std::string& n : names) {
    put(shoot / n, n);
    // Each source gets a rating, so a record carried too early, or for the failed file, can be
    // seen in the database.
    sql("INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)", {in_shoot(n)});
  }
  // Clears the hook on each way out, including a failed ASSERT. The hook holds references to this
  // test's local variables and must not be called after they are gone.
  struct ResetFault {
    ~ResetFault() { set_sync_batch_fault(nullptr); }
  } reset;
  std::vector<std::string> synced, named_early;
  std::string failed_pending;
  // Called with the pending path of each file as it is synced. It notes what is already visible at
  // that moment, then returns 0 to let the sync go on or an errno value to make it fail.
  set_sync_batch_fault([&](const fs::path& p) {
    synced.push_back(p.filename().string());
    // Pending files start with a dot, so a name without one is a final name taken before the batch
    // was synced.
    for (const std::string& n : names_in(dest))
      if (n.front() != '.') named_early.push_back(n);
    // A rating already stored under the destination would mean that records were carried before
    // the sync as well.
    if (count("SELECT COUNT(*) FROM photo_ratings WHERE file_path LIKE ?1",
              {dest.string() + "/%"}) > 0)
      named_early.push_back("a carried rating");
    // A pending name is a dot, the target name, and another dot with more after it, so this prefix
    // picks out c.JPG without knowing the rest. The full path is kept because the error text must
    // contain it.
    if (!p.filename().native().starts_with(".c.JPG.")) return 0;
    failed_pending = p.string();
    return EIO;
  });
  TransferResult out = transfer_batch(*pool, request(names));
  // All five were synced, so the failure of the third did not stop the two behind it.
  EXPECT_EQ(synced.size(), 5u);
  EXPECT_TRUE(named_early.empty());
  EXPECT_EQ(out.succeeded, 4);
  EXPECT_EQ(out.final_paths, (std::vector<std::string>{in_dest("a.JPG"), in_dest("b.JPG"),
                                                       in_dest("d.JPG"), in_dest("e.JPG")}));
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_EQ(out.failed[0].source, in_shoot("c.JPG"));
  EXPECT_EQ(out.failed[0].error, "write " + failed_pending + ": Input/output error");
  // Neither c.JPG nor its pending file is left: a failed sync also removes what was written.
  EXPECT_EQ(names_in(dest), (std::vector<std::string>{"a.JPG", "b.JPG", "d.JPG", "e.JPG"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = ?1", {in_dest("c.JPG")}),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = ?1", {in_dest("e.JPG")}),
            1);
}

TEST_F(Transfer, ACopyIsUnlockedAndTakesTheRatingAndFocusAlong) {
  put(shoot / "IMG_1.CR3", "raw");
  // This sidecar is named after the whole file name. In the destination it takes the stem form,
  // IMG_1.xmp, while the source keeps its own spelling.
  put(shoot / "IMG_1.CR3.xmp", "name sidecar");
  put(shoot / "IMG_1.WAV", "memo");
  fs::permissions(shoot / "IMG_1.CR3", fs::perms(0444));
  // The crop is seeded to show what a copy does not carry: rating and focus are expected at the
  // new path, the crop is not.
  for (const char* seed : {"INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 4)",
                           "INSERT INTO photo_focus (file_path) VALUES (?1)",
                           "INSERT INTO photo_crops (file_path, crop_w) VALUES (?1, 0.5)"})
    sql(seed, {in_shoot("IMG_1.CR3")});
  TransferResult out = transfer_batch(*pool, request({"IMG_1.CR3"}));
  ASSERT_EQ(out.succeeded, 1);
  EXPECT_EQ(names_in(dest), (std::vector<std::string>{"IMG_1.CR3", "IMG_1.WAV", "IMG_1.xmp"}));
  EXPECT_EQ(get(dest / "IMG_1.xmp"), "name sidecar");
  // The copy is writable although its source is 0444, and the source stays locked.
  EXPECT_EQ(mode_of(dest / "IMG_1.CR3"), 0644u);
  EXPECT_EQ(mode_of(shoot / "IMG_1.CR3"), 0444u);
  EXPECT_EQ(names_in(shoot), (std::vector<std::string>{"IMG_1.CR3", "IMG_1.CR3.xmp", "IMG_1.WAV"}));
  const std::string copy = in_dest("IMG_1.CR3");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = ?1 AND rating = 4", {copy}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus WHERE file_path = ?1", {copy}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_crops WHERE file_path = ?1", {copy}), 0);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = ?1", {in_shoot("IMG_1.CR3")}), 1);
}

TEST_F(Transfer, AMoveCarriesCompanionsAndRecordsWithABreadcrumbOnlyForSentPhotos) {
  put(shoot / "IMG_1.CR3", "raw one");
  put(shoot / "IMG_1.xmp", "sidecar one");
  put(shoot / "IMG_1.WAV", "memo one");
  // The JPEG twin stays behind: the sidecar (only a RAW twin needs it) goes,
  // the memo is copied for the RAW and stays for the JPEG.
  put(shoot / "IMG_2.CR3", "raw two");
  put(shoot / "IMG_2.JPG", "jpeg two");
  put(shoot / "IMG_2.xmp", "sidecar two");
  put(shoot / "IMG_2.WAV", "memo two");
  for (const std::string name : {"IMG_1.CR3", "IMG_2.CR3"}) {
    for (const char* seed : {"INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 5)",
                             "INSERT INTO photo_focus (file_path) VALUES (?1)",
                             "INSERT INTO photo_crops (file_path) VALUES (?1)",
                             "INSERT INTO photo_adjustments (file_path) VALUES (?1)"})
      sql(seed, {in_shoot(name)});
  }
  // Transcripts are keyed by the path of the memo, not of the photo, so the move has to update
  // them separately from the photo's own records.
  sql("INSERT INTO photo_memo_transcripts (memo_path, memo_mtime_ms, model_id, status) "
      "VALUES (?1, 1, 'm', 'done')",
      {in_shoot("IMG_1.WAV")});
  // IMG_1 was renamed after it was sent: it has send history.
  sql("INSERT INTO path_renames (old_path, new_path) VALUES ('/earlier/IMG_1.CR3', ?1)",
      {in_shoot("IMG_1.CR3")});

  TransferResult out =
      transfer_batch(*pool, request({"IMG_1.CR3", "IMG_2.CR3"}, TransferMode::Move));
  ASSERT_EQ(out.succeeded, 2);
  EXPECT_EQ(names_in(dest), (std::vector<std::string>{"IMG_1.CR3", "IMG_1.WAV", "IMG_1.xmp",
                                                      "IMG_2.CR3", "IMG_2.WAV", "IMG_2.xmp"}));
  EXPECT_EQ(get(dest / "IMG_2.xmp"), "sidecar two");
  EXPECT_EQ(get(dest / "IMG_2.WAV"), "memo two");
  // The JPEG that stays behind keeps a memo but no sidecar, so IMG_2.WAV exists in both folders
  // and IMG_2.xmp only in the destination.
  EXPECT_EQ(names_in(shoot), (std::vector<std::string>{"IMG_2.JPG", "IMG_2.WAV"}));
  for (const std::string name : {"IMG_1.CR3", "IMG_2.CR3"}) {
    for (const char* table : {"photo_ratings", "photo_focus", "photo_crops", "photo_adjustments"}) {
      const std::string q = std::string("SELECT COUNT(*) FROM ") + table + " WHERE file_path = ?1";
      // One row at the new path and none at the old one: records follow a moved photo, crops and
      // adjustments included, whereas a copy leaves the crop behind.
      EXPECT_EQ(count(q, {in_dest(name)}), 1) << table << " " << name;
      EXPECT_EQ(count(q, {in_shoot(name)}), 0) << table << " " << name;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_memo_transcripts WHERE memo_path = ?1",
                  {in_dest("IMG_1.WAV")}),
            1);
  // The new row continues the chain: /earlier/IMG_1.CR3 led to the shoot path, which now leads to
  // the destination. IMG_2 has no earlier rename, so it gets no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames WHERE old_path = ?1 AND new_path = ?2",
                  {in_shoot("IMG_1.CR3"), in_dest("IMG_1.CR3")}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames WHERE old_path = ?1", {in_shoot("IMG_2.CR3")}),
            0);
}

// Blocks each run at a chosen file until released, so a test can cancel
// while a run is under way.
class Gate {
public:
  // Returns a callback for before_file that stops a run at one index and lets the others pass. It
  // keeps a pointer to this Gate, so the Gate must outlive the runs using it. Several runs may
  // share one Gate, each adding itself to the count before it waits.
  std::function<void(std::size_t)> at(std::size_t index) {
    return [this, index](std::size_t i) {
      if (i != index) return;
      std::unique_lock lock(m_);
      ++waiting_;
      // Both sides wait on the same condition variable, so all are woken: waking just one could
      // reach another blocked run instead of the test.
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    };
  }
  void wait_for(int runs) {
    std::unique_lock lock(m_);
    // The count only grows, so it tells how many runs have arrived, not how many are still held.
    cv_.wait(lock, [&] { return waiting_ >= runs; });
  }
  void open() {
    std::lock_guard lock(m_);
    // Stays set for good, so a run that arrives later passes without waiting.
    open_ = true;
    cv_.notify_all();
  }

private:
  // Guards both the count and the flag; the waits recheck them under it.
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST_F(Transfer, ACancelLetsTheFileUnderWayFinishAndListsTheRest) {
  for (const char* n : {"a.JPG", "b.JPG", "c.JPG"})
    put(shoot / n, n);
  TransferRequest r = request({"a.JPG", "b.JPG", "c.JPG"});
  // The cancel comes from inside the run, just before its first file. That file still arrives,
  // since it already counts as under way, and b.JPG and c.JPG are listed as cancelled.
  r.before_file = [](std::size_t i) {
    if (i == 0) cancel_running_transfers();
  };
  TransferResult out = transfer_batch(*pool, r);
  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(out.final_paths, std::vector<std::string>{in_dest("a.JPG")});
  EXPECT_EQ(out.cancelled_sources,
            (std::vector<std::string>{in_shoot("b.JPG"), in_shoot("c.JPG")}));
  EXPECT_EQ(names_in(dest), std::vector<std::string>{"a.JPG"});
  // A cancel given while nothing runs reaches no later run.
  cancel_running_transfers();
  // The callback would cancel this second run too, so it is dropped; the run then has to finish
  // all three files.
  r.before_file = nullptr;
  fs::remove_all(dest);
  EXPECT_FALSE(transfer_batch(*pool, r).cancelled);
  EXPECT_EQ(names_in(dest).size(), 3u);
}

TEST_F(Transfer, ACancelStopsEveryRunningRunAndALaterStartClearsNone) {
  for (const char* n : {"a.JPG", "b.JPG"})
    put(shoot / n, n);
  // Starts a run on its own thread with its own copy of the request. Each run gets its own folder,
  // so their target names do not collide. Without a gate the run goes straight through.
  auto run_into = [&](const std::string& folder, Gate* gate) {
    TransferRequest r = request({"a.JPG", "b.JPG"});
    r.destination = (dir / folder).string();
    if (gate) r.before_file = gate->at(0);
    return std::async(std::launch::async, [this, r] { return transfer_batch(*pool, r); });
  };
  {
    // Declared before the futures, so it is destroyed after them. A future from std::async waits
    // for its run when destroyed, so no run can still be using the Gate when it goes.
    Gate gate;
    auto first = run_into("first", &gate);
    auto second = run_into("second", &gate);
    // Both runs must be held at a.JPG before the cancel, or one that had not started yet would
    // miss it. Each then finishes a.JPG and lists b.JPG.
    gate.wait_for(2);
    cancel_running_transfers();
    gate.open();
    for (auto* run : {&first, &second}) {
      TransferResult out = run->get();
      EXPECT_TRUE(out.cancelled);
      EXPECT_EQ(out.succeeded, 1);
      EXPECT_EQ(out.cancelled_sources, std::vector<std::string>{in_shoot("b.JPG")});
    }
  }
  {
    Gate gate;
    auto cancelled = run_into("cancelled", &gate);
    gate.wait_for(1);
    cancel_running_transfers();
    // This run starts and ends while the cancelled one is still held at its first file. It must
    // not pick up that earlier cancel, and its start must not wipe it out, which the checks after
    // the gate opens confirm.
    TransferResult later = run_into("later", nullptr).get();
    EXPECT_FALSE(later.cancelled);
    EXPECT_EQ(later.succeeded, 2);
    gate.open();
    TransferResult out = cancelled.get();
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(out.cancelled_sources, std::vector<std::string>{in_shoot("b.JPG")});
  }
}

} // namespace
} // namespace lumora::processing
