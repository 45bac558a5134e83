/*
 * Checks that renaming photos never replaces a file, keeps a photo's companions and database rows
 * with it, and can be completed after being cut short. Most tests put small files in a temporary
 * folder, run a batch and compare the folder's names, file contents and result counts. The
 * interruption tests use a step hook to stop a batch partway or to look at the folder in the
 * middle of one, and then check what the journal lets a later call finish. The last group tests
 * the placing of a single file, including the case where the system refuses the preferred calls.
 */
#include "processing/rename_engine.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json.hpp"
#include "db/query.hpp"
#include "engine_fixture.hpp"
#include "processing/rename_journal.hpp"
#include "processing/rename_place.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;

// Each test gets its own "shoot" folder and database. Sources are passed as full paths, but
// targets as bare names, because a rename stays in the photo's own folder.
class Rename : public EngineTest {
protected:
  Rename() : folder(dir / "shoot") { fs::create_directories(folder); }
  std::string at(const std::string& name) const { return (folder / name).string(); }
  // The two lists are matched by position: targets[i] is the new name for names[i]. Targets are
  // handed over unchanged so that the tests can send bad ones.
  TransferResult run(const std::vector<std::string>& names,
                     const std::vector<std::string>& targets) {
    std::vector<std::string> sources;
    for (const std::string& n : names)
      sources.push_back(at(n));
    return rename_batch(*pool, sources, targets);
  }

  fs::path folder;
};

// The letters count like spreadsheet columns, with no zero digit: after Z (26) comes AA (27), and
// after ZZ (702) comes AAA. ALK is 1*676 + 12*26 + 11 = 999. The suffix goes before the last
// extension only, and a leading period does not start an extension, so ".hidden" becomes
// ".hiddenA".
TEST(RenameNames, LetterSuffixesAndStems) {
  const std::pair<unsigned, const char*> suffixes[] = {
      {1, "A"},   {2, "B"},   {26, "Z"},   {27, "AA"},   {28, "AB"},
      {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {999, "ALK"}};
  for (const auto& [n, letters] : suffixes)
    EXPECT_EQ(letter_suffix(n), letters) << n;
  const std::pair<const char*, const char*> names[] = {{"IMG_0007.CR3", "IMG_0007A.CR3"},
                                                       {"README", "READMEA"},
                                                       {".hidden", ".hiddenA"},
                                                       {"a.b.jpg", "a.bA.jpg"}};
  for (const auto& [name, first] : names)
    EXPECT_EQ(suffixed_name(name, 1), first) << name;
}

// The check returns an error text, or nothing when the name passes. It accepts "./Match.CR3", yet
// rename_batch refuses "./x.jpg" in a later test, so passing here is not enough for a batch.
TEST(RenameNames, TargetNameChecks) {
  const std::pair<const char*, const char*> cases[] = {
      {"Match_012.CR3", nullptr},
      {"./Match.CR3", nullptr},
      {"", "empty target name: "},
      {".", "empty target name: ."},
      {"./.", "empty target name: ./."},
      {"..", "unsafe path in target name: .."},
      {"a/../b", "unsafe path in target name: a/../b"},
      {"/x.jpg", "unsafe path in target name: /x.jpg"},
  };
  for (const auto& [name, error] : cases) {
    auto got = check_target_name(name);
    if (error)
      EXPECT_EQ(got.value_or("(passes)"), error) << name;
    else
      EXPECT_EQ(got, std::nullopt) << name;
  }
}

// A.CR3 is free but A.JPG is taken, so both files of the pair move on to the stem AA and stay a
// pair. The stem sidecar and the memo take the new stem. IMG_1.CR3.xmp keeps its old name here,
// where a stem sidecar is present as well.
TEST_F(Rename, APairKeepsOneStemPastATakenNameAndCompanionsFollow) {
  put(folder / "IMG_1.CR3", "raw");
  put(folder / "IMG_1.JPG", "jpeg");
  put(folder / "IMG_1.xmp", "stem sidecar");
  put(folder / "IMG_1.CR3.xmp", "name sidecar");
  put(folder / "IMG_1.WAV", "memo");
  put(folder / "A.JPG", "someone else");
  {
    // The block lets the writer go before the batch runs, as the batch has to update this row.
    auto w = pool->writer();
    db::execute(w.conn(),
                "INSERT INTO photo_ratings (file_path, rating, color_label) VALUES (?1, 4, 'red')",
                {at("IMG_1.CR3")});
  }
  TransferResult out = run({"IMG_1.CR3", "IMG_1.JPG"}, {"A.CR3", "A.JPG"});
  EXPECT_EQ(out.succeeded, 2);
  // This count stays 0 although the pair landed on AA and not on the requested A; the next test
  // shows suffixed names that do count.
  EXPECT_EQ(out.renamed, 0);
  EXPECT_EQ(out.final_paths, (std::vector<std::string>{at("AA.CR3"), at("AA.JPG")}));
  EXPECT_EQ(out.destination_folder, folder.string());
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"A.JPG", "AA.CR3", "AA.JPG", "AA.WAV",
                                                        "AA.xmp", "IMG_1.CR3.xmp"}));
  EXPECT_EQ(get(folder / "A.JPG"), "someone else");
  EXPECT_EQ(get(folder / "AA.xmp"), "stem sidecar");
  // The row must have moved to the new path with its rating unchanged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = ?1 AND rating = 4",
                  {at("AA.CR3")}),
            1);
}

// "one.jpg" finds B.jpg taken and becomes BA.jpg. Both a.jpg and b.jpg ask for X.jpg, so the first
// gets it and the second becomes XA.jpg; these two suffixed files make renamed 2. A file that
// already has its target name still counts as succeeded. The test keeps B.jpg and b.jpg side by
// side, so it needs a case-sensitive file system.
TEST_F(Rename, CollisionsSuffixWithoutReplacingAndCaseOnlyPassesThroughATemporaryName) {
  put(folder / "one.jpg", "1");
  put(folder / "B.jpg", "taken");
  put(folder / "a.jpg", "a");
  put(folder / "b.jpg", "b");
  put(folder / "img_1.jpg", "case");
  put(folder / "same.jpg", "same");
  TransferResult out = run({"one.jpg", "a.jpg", "b.jpg", "img_1.jpg", "same.jpg"},
                           {"B.jpg", "X.jpg", "X.jpg", "IMG_1.JPG", "same.jpg"});
  EXPECT_EQ(out.succeeded, 5);
  EXPECT_EQ(out.renamed, 2);
  EXPECT_EQ(out.final_paths, (std::vector<std::string>{at("BA.jpg"), at("X.jpg"), at("XA.jpg"),
                                                       at("IMG_1.JPG"), at("same.jpg")}));
  EXPECT_EQ(get(folder / "B.jpg"), "taken");
  EXPECT_EQ(get(folder / "X.jpg"), "a");
  EXPECT_EQ(get(folder / "XA.jpg"), "b");
  EXPECT_EQ(get(folder / "IMG_1.JPG"), "case");
  // The temporary name used for the case-only change must be gone afterwards.
  EXPECT_FALSE(fs::exists(folder / "IMG_1.JPG.vyntmp"));
}

// The raw file and the JPEG share the stem IMG_2, and only the JPEG is renamed. Files named by the
// stem alone stay with the raw file, while IMG_2.JPG.xmp carries the JPEG's full name and so goes
// with it.
TEST_F(Rename, SidecarAndMemoStayWithTheTwinThatIsNotRenamed) {
  put(folder / "IMG_2.CR3", "raw");
  put(folder / "IMG_2.JPG", "jpeg");
  put(folder / "IMG_2.xmp", "raw sidecar");
  put(folder / "IMG_2.JPG.xmp", "jpeg sidecar");
  put(folder / "IMG_2.WAV", "memo");
  TransferResult out = run({"IMG_2.JPG"}, {"Match_2.JPG"});
  EXPECT_EQ(out.succeeded, 1);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"IMG_2.CR3", "IMG_2.WAV", "IMG_2.xmp",
                                                        "Match_2.JPG", "Match_2.JPG.xmp"}));
}

TEST_F(Rename, EveryNameTakenFailsTheFileAndReplacesNothing) {
  put(folder / "IMG.CR3", "mine");
  put(folder / "T.CR3", "kept");
  // Fills the plain name and every suffix the engine may try, so the search has to give up with an
  // error.
  for (unsigned n = 1; n <= kMaxNameSuffix; ++n)
    put(folder / suffixed_name("T.CR3", n), "kept");
  TransferResult out = run({"IMG.CR3"}, {"T.CR3"});
  EXPECT_EQ(out.succeeded, 0);
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_NE(out.failed[0].error.find("no free name for " + at("T.CR3")), std::string::npos)
      << out.failed[0].error;
  EXPECT_EQ(get(folder / "IMG.CR3"), "mine");
  EXPECT_EQ(get(folder / "T.CR3"), "kept");
  // TALK.CR3 is the stem T with suffix number 999, ALK, at the far end of the letters tested
  // above.
  EXPECT_EQ(get(folder / "TALK.CR3"), "kept");
}

// One bad file does not throw or stop the others: each gets its own entry, in the order of the
// input. Lists of different length do throw, because targets could then no longer be matched to
// sources. An empty batch is a valid call that gives a total of 0 and no destination folder.
TEST_F(Rename, FailuresAreReportedPerFileAndMismatchedListsFailTheCall) {
  put(folder / "a.jpg", "a");
  TransferResult out = run({"a.jpg", "gone.jpg", "a.jpg"}, {"../a.jpg", "new.jpg", "."});
  EXPECT_EQ(out.succeeded, 0);
  ASSERT_EQ(out.failed.size(), 3u);
  EXPECT_EQ(out.failed[0].error, "unsafe path in target name: ../a.jpg");
  EXPECT_NE(out.failed[1].error.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(out.failed[2].error, "empty target name: .");
  EXPECT_THROW(rename_batch(*pool, {at("a.jpg")}, {}), std::runtime_error);
  TransferResult none = rename_batch(*pool, {}, {});
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(none.destination_folder, "");
}

// A target with a separator is refused even when the folder it names exists or is a link to
// another place, so a rename cannot move a photo out of its folder. Control characters and Unicode
// line breaks are refused with a message of their own.
TEST_F(Rename, ATargetIsOnePlainNameInThePhotosOwnFolder) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, folder / "link");
  fs::create_directories(folder / "sub");
  // The pairs hold std::string because one target contains a zero byte; its length of 7 is given,
  // since a plain literal would end at that byte. Literals are split after some escapes so that
  // the following 'b' is not read as a hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"link/x.jpg", "unsafe path in target name: link/x.jpg"},
      {"sub/x.jpg", "unsafe path in target name: sub/x.jpg"},
      {"./x.jpg", "unsafe path in target name: ./x.jpg"},
      {"x.jpg/", "unsafe path in target name: x.jpg/"},
      {"..", "unsafe path in target name: .."},
      {".", "empty target name: ."},
      {"", "empty target name: "},
      {"a\nb.jpg", "Can't use that character"},
      {"a\rb.jpg", "Can't use that character"},
      {std::string("a\0b.jpg", 7), "Can't use that character"},
      {"a\x1B" "b.jpg", "Can't use that character"},
      {"a\xC2\x85" "b.jpg", "Can't use that character"},     // next line
      {"a\xE2\x80\xA8" "b.jpg", "Can't use that character"}, // line separator
      {"a\xE2\x80\xA9" "b.jpg", "Can't use that character"}, // paragraph separator
  };
  for (const auto& [target, error] : cases) {
    // The photo and its sidecar are written again for each case, so a rename that wrongly went
    // through does not spoil the next one.
    put(folder / "IMG_1.JPG", "photo");
    put(folder / "IMG_1.JPG.xmp", "sidecar");
    TransferResult out = run({"IMG_1.JPG"}, {target});
    ASSERT_EQ(out.failed.size(), 1u) << target;
    EXPECT_EQ(out.failed[0].error, error) << target;
    EXPECT_EQ(get(folder / "IMG_1.JPG"), "photo") << target;
    EXPECT_EQ(get(folder / "IMG_1.JPG.xmp"), "sidecar") << target;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(folder / "sub"));
  // A backslash, a colon and a leading period are ordinary on this system.
  TransferResult out = run({"IMG_1.JPG"}, {".a\\b:c.jpg"});
  EXPECT_EQ(out.succeeded, 1);
  EXPECT_EQ(get(folder / ".a\\b:c.jpg"), "photo");
}

// A read-only photo can be renamed, since that needs write permission on the folder and not on the
// file. The change is in case only, so the mode must also survive the step through the temporary
// name.
TEST_F(Rename, AProtectedPhotoStaysProtectedUnderItsNewName) {
  put(folder / "locked.jpg", "l");
  fs::permissions(folder / "locked.jpg", fs::perms(0444));
  TransferResult out = run({"locked.jpg"}, {"Locked.jpg"});
  EXPECT_EQ(out.succeeded, 1);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "Locked.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// Stands for a kill at one step of a rename: the batch stops right there.
struct Killed {};

class InterruptedRename : public Rename {
protected:
  // The hook is set through a free function, not on an object of the test. Clearing it in the
  // destructor also covers a test that leaves early on a failed ASSERT, so it cannot fire in a
  // later test.
  ~InterruptedRename() override { set_rename_step_hook_for_tests({}); }
  // Covers both kinds of companions: IMG_1 has files named by its stem, IMG_2 a sidecar named by
  // its full file name. Only the first photo has a database row.
  void shoot() {
    put(folder / "IMG_1.CR3", "raw");
    put(folder / "IMG_1.xmp", "raw sidecar");
    put(folder / "IMG_1.WAV", "memo");
    put(folder / "IMG_2.JPG", "jpeg");
    put(folder / "IMG_2.JPG.xmp", "jpeg sidecar");
    auto w = pool->writer();
    db::execute(w.conn(), "INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 4)",
                {at("IMG_1.CR3")});
  }
  // Killed does not derive from std::exception, so a handler for ordinary errors does not turn it
  // into a failed file. It passes through the batch and leaves the folder as it was at that step.
  // The step name is captured by value because the hook outlives this call.
  void kill_at(const std::string& step) {
    set_rename_step_hook_for_tests([step](std::string_view now, const fs::path&) {
      if (now == step) throw Killed{};
    });
  }
  void rename_shoot() { run({"IMG_1.CR3", "IMG_2.JPG"}, {"Game_1.CR3", "Game_2.JPG"}); }
  std::int64_t rated(const std::string& name) {
    return count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = ?1", {at(name)});
  }
  fs::path journal() const { return rename_journal_path(pool->path()); }

  // The folder after both renames are complete, in the order in which names_in lists it.
  const std::vector<std::string> paired = {"Game_1.CR3", "Game_1.WAV", "Game_1.xmp", "Game_2.JPG",
                                           "Game_2.JPG.xmp"};
};

// Each pass stops the batch at one step of the first photo, so IMG_2 is still untouched. It then
// checks that a later call brings the companions and the database row after the photo. That call
// is either the next rename in the folder or finish_interrupted_renames.
TEST_F(InterruptedRename, CompanionsMoveRightAfterThePhotoAndACutShortRenameIsFinishedLater) {
  struct Case {
    const char* step;
    std::vector<std::string> at_the_stop; // the folder just after the kill
    bool finish_by_renaming_again;        // else by a listing of the folder
  };
  const Case cases[] = {
      {"companions-moved",
       {"Game_1.CR3", "Game_1.WAV", "Game_1.xmp", "IMG_2.JPG", "IMG_2.JPG.xmp"},
       true},
      {"photo-renamed",
       {"Game_1.CR3", "IMG_1.WAV", "IMG_1.xmp", "IMG_2.JPG", "IMG_2.JPG.xmp"},
       true},
      {"photo-renamed",
       {"Game_1.CR3", "IMG_1.WAV", "IMG_1.xmp", "IMG_2.JPG", "IMG_2.JPG.xmp"},
       false},
  };
  for (const Case& c : cases) {
    // The files are made anew for each pass, but the database is not. From the second pass on
    // there is already a row for Game_1.CR3, and the count after the move must still be 1.
    fs::remove_all(folder);
    shoot();
    kill_at(c.step);
    EXPECT_THROW(rename_shoot(), Killed) << c.step;
    // Without this the call that finishes the work would be stopped at the same step.
    set_rename_step_hook_for_tests({});
    EXPECT_EQ(names_in(folder), c.at_the_stop) << c.step;
    EXPECT_EQ(rated("IMG_1.CR3"), 1) << "the rows had not followed yet";
    if (c.finish_by_renaming_again)
      run({"IMG_2.JPG"}, {"Game_2.JPG"});
    else
      finish_interrupted_renames(*pool, folder, false);
    EXPECT_TRUE(fs::exists(folder / "Game_1.xmp")) << c.step;
    EXPECT_TRUE(fs::exists(folder / "Game_1.WAV")) << c.step;
    // Finishing covers only the photo whose rename had begun. IMG_2 was never reached, so it needs
    // a rename of its own before the folder is complete.
    if (!c.finish_by_renaming_again) run({"IMG_2.JPG"}, {"Game_2.JPG"});
    EXPECT_EQ(names_in(folder), paired) << c.step;
    EXPECT_EQ(get(folder / "Game_1.xmp"), "raw sidecar");
    EXPECT_EQ(get(folder / "Game_1.WAV"), "memo");
    EXPECT_EQ(rated("Game_1.CR3"), 1) << c.step;
    EXPECT_EQ(rated("IMG_1.CR3"), 0) << c.step;
    // An empty journal is removed, so its absence shows that no work is left over.
    EXPECT_FALSE(fs::exists(journal())) << c.step;
  }
}

// The hook runs inside the batch, just after the first photo has moved and before its companions
// do. The cleanup called there must see that the rename is still going on: had it stepped in, seen
// would hold Game_1.xmp and Game_1.WAV. The batch then completes as usual.
TEST_F(InterruptedRename, ARenameStillRunningIsLeftAlone) {
  shoot();
  std::vector<std::string> seen;
  set_rename_step_hook_for_tests([&](std::string_view now, const fs::path& source) {
    if (now != "photo-renamed" || source.filename() != "IMG_1.CR3") return;
    finish_interrupted_renames(*pool, folder, true); // a listing meanwhile
    seen = names_in(folder);
  });
  rename_shoot();
  EXPECT_EQ(seen, (std::vector<std::string>{"Game_1.CR3", "IMG_1.WAV", "IMG_1.xmp", "IMG_2.JPG",
                                            "IMG_2.JPG.xmp"}));
  EXPECT_EQ(names_in(folder), paired);
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(InterruptedRename, EntriesOfLiveProcessesStayAndUnmovedPhotosNeedNothing) {
  put(folder / "A.CR3", "a");
  put(folder / "A.xmp", "sidecar of A");
  put(folder / "B.CR3", "b");
  put(folder / "B.xmp", "sidecar of B");
  // The device and inode numbers are read before A.CR3 is moved. A rename within a file system
  // keeps them, so they still identify the photo under its new name.
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(at("A.CR3").c_str(), &a), 0);
  ASSERT_EQ(::stat(at("B.CR3").c_str(), &b), 0);
  // Makes a process id whose process has ended: the child exits at once and waitpid reaps it.
  // _exit skips the exit handlers and buffers that the child inherited from the test.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  // Builds one journal record with a single stem sidecar. The first letter of the photo gives its
  // name, so "A.CR3" lists "A.xmp".
  auto entry = [&](long pid, const std::string& photo, const struct stat& st) {
    return json{{"id", photo},
                {"pid", pid},
                {"photo", at(photo)},
                {"device", std::uint64_t(st.st_dev)},
                {"inode", std::uint64_t(st.st_ino)},
                {"sent", false},
                {"companions", json::array({{{"path", at(photo.substr(0, 1) + ".xmp")},
                                             {"by_name", false},
                                             {"tail", ".xmp"},
                                             {"memo", false}}})}};
  };
  // A is renamed by a process that is still running; B's rename never got
  // as far as its photo, and its process is gone.
  fs::rename(folder / "A.CR3", folder / "A1.CR3");
  // The parent process serves as the live owner, as it is running and is not this test itself.
  put(journal(), json::array({entry(::getppid(), "A.CR3", a), entry(dead, "B.CR3", b)}).dump());
  finish_interrupted_renames(*pool, std::nullopt, false);
  // A.xmp stays although its photo is already called A1.CR3, because the owner of that entry may
  // still move it. B.CR3 never left its place, so its sidecar is already right; its entry is
  // dropped and only A's remains.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"A.xmp", "A1.CR3", "B.CR3", "B.xmp"}));
  const json left = json::parse(get(journal()));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], "A.CR3");
}

// The names are tried in the order IMG.JPG, IMGA.JPG, IMGB.JPG. The first two are taken, so the
// file lands on the third, and the returned path is how the caller learns which name was used.
TEST(RenamePlace, ARenameNeverReplacesAndTakesTheNextFreeName) {
  TempDir dir;
  put(dir / "from", "new");
  put(dir / "IMG.JPG", "old");
  put(dir / "IMGA.JPG", "old");
  EXPECT_EQ(place_without_replacing(dir / "from", suffixed_names(dir.path(), "IMG.JPG")),
            dir / "IMGB.JPG");
  EXPECT_EQ(get(dir / "IMG.JPG"), "old");
  EXPECT_EQ(get(dir / "IMGB.JPG"), "new");
}

// Each hook stands for a system call and fails as one does, with errno set and -1 returned. The
// first case refuses the exclusive rename only, the second refuses links as well, and both must
// end with the same result as a normal rename: the old IMG.JPG kept, the new file at IMGA.JPG and
// the source gone.
TEST(RenamePlace, WithoutAnExclusiveRenameOrLinksNothingIsReplacedEither) {
  auto refuse = [](int err) {
    return [err](const char*, const char*) {
      errno = err;
      return -1;
    };
  };
  struct Case {
    const char* name;
    PlacementHooks hooks;
  } cases[] = {
      {"no exclusive rename", {refuse(EINVAL), {}}},
      {"no links either", {refuse(EINVAL), refuse(EPERM)}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    put(dir / "from", "new");
    put(dir / "IMG.JPG", "old");
    set_placement_hooks_for_tests(c.hooks);
    fs::path placed;
    EXPECT_NO_THROW(
        placed = place_without_replacing(dir / "from", suffixed_names(dir.path(), "IMG.JPG")))
        << c.name;
    // EXPECT_NO_THROW catches whatever is thrown, so this reset is reached even when the placement
    // fails.
    set_placement_hooks_for_tests({});
    EXPECT_EQ(placed, dir / "IMGA.JPG") << c.name;
    EXPECT_EQ(get(dir / "IMG.JPG"), "old") << c.name;
    EXPECT_EQ(get(dir / "IMGA.JPG"), "new") << c.name;
    EXPECT_FALSE(fs::exists(dir / "from")) << c.name;
  }
}

// A missing source must end the search with an exception and not be taken for a name in use, which
// would only lead on to the next suffix. The error code stays available to callers, and the text
// holds the source path followed by an arrow.
TEST(RenamePlace, ARenameErrorIsReportedWithBothPaths) {
  TempDir dir;
  try {
    place_without_replacing(dir / "missing", suffixed_names(dir.path(), "IMG.JPG"));
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(e.what()).find((dir / "missing").string() + " -> "), std::string::npos);
  }
}

} // namespace
} // namespace lumora::processing
