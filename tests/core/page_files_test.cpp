/*
 * Checks which paths may be imported, shown, browsed or written, against a real folder tree built
 * anew for each test. page_reach and page_target_reach classify a path as a Reach value, while
 * require_page_path and require_page_target turn a refusal into a CommandError with a message for
 * the user. Choices made by the user are recorded as grants, which live outside the fixture and
 * are therefore cleared around each test. A grant does not open the application's own files to an
 * import, even by way of links or ".." parts.
 */
#include "lib/page_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/granted_folders.hpp"
#include "platform/paths.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

// Lets the tables hold plain strings and makes a failed comparison readable. The "?" covers a
// value outside the listed cases.
const char* reach_name(Reach r) {
  switch (r) {
  case Reach::Inside: return "Inside";
  case Reach::Missing: return "Missing";
  case Reach::Outside: return "Outside";
  case Reach::OwnFile: return "OwnFile";
  case Reach::NotMedia: return "NotMedia";
  }
  return "?";
}

// A home folder holding the application's own folders (through LUMORA_HOME),
// a private key, photos and imports; and a second disk outside it.
class PageFiles : public ::testing::Test {
protected:
  // home_ and env_ are already built when this body runs, so the folder helpers resolve inside the
  // temporary home.
  PageFiles() {
    clear_granted_folders();
    for (const fs::path& f :
         {data() / "secrets.dat", data() / "lumora-local.db", data() / "thumbnails" / "7.jpg",
          config() / "secrets-vault-key", state() / "desktop.log",
          cache() / "browse-thumbs" / "a.jpg", user() / ".ssh" / "id_ed25519",
          user() / ".ssh" / "keys.csv", user() / "Rosters" / "u12.csv",
          user() / "Rosters" / "notes", user() / "Photos" / "a.jpg", disk() / "shoot" / "b.csv",
          disk() / "shoot" / "picked", disk() / "other" / "c.csv"}) {
      // Several files share a parent; create_directories on a folder that exists is no error.
      fs::create_directories(f.parent_path());
      write_file(f, "x");
    }
    // Both links lead into the data folder, one to a file and one to the folder itself. A check of
    // the spelled path alone would take them for ordinary entries of Rosters.
    fs::create_symlink(data() / "secrets.dat", user() / "Rosters" / "link.csv");
    fs::create_symlink(data(), user() / "Rosters" / "data-link");
    ::mkfifo((user() / "Rosters" / "pipe.csv").c_str(), 0600);
  }
  ~PageFiles() override { clear_granted_folders(); }

  static fs::path data() { return *platform::data_dir(); }
  static fs::path state() { return *platform::log_dir(); }
  static fs::path cache() { return *platform::cache_dir(); }
  static fs::path config() { return *platform::config_dir(); }
  fs::path user() const { return home_.path() / "user"; }
  fs::path disk() const { return home_.path() / "srv"; }

  // home_ must stay declared before env_, whose initializer calls home_.path(). Members are built
  // in this order and destroyed in reverse, so env_ goes while the folder is still there.
  testing::TempHome home_;
  testing::ScopedEnv env_{"HOME", (home_.path() / "user").c_str()};
};

TEST_F(PageFiles, ImportsReadOnlyWhatTheUserChoseAndNeverTheOwnFolders) {
  // The grants come before the table because page_reach consults them at the time of the call.
  grant_folder(disk() / "shoot");          // opened in the browser or picked in a folder dialog
  grant_file(disk() / "shoot" / "picked"); // picked in an open dialog, of any type
  grant_file(data() / "secrets.dat");      // even when chosen, the own files stay closed
  struct Case {
    fs::path path;
    const char* reach;
  } cases[] = {
      {data() / "secrets.dat", "OwnFile"},
      {data() / "lumora-local.db", "OwnFile"},
      {data() / "thumbnails" / "7.jpg", "OwnFile"}, // derived images are no import
      {config() / "secrets-vault-key", "OwnFile"},
      {state() / "desktop.log", "OwnFile"},
      {cache() / "browse-thumbs" / "a.jpg", "OwnFile"},
      {user() / "Rosters" / "link.csv", "OwnFile"},                  // a link into them
      {user() / "Rosters" / "data-link" / "secrets.dat", "OwnFile"}, // a linked folder
      {user() / "Rosters" / ".." / ".." / fs::relative(data(), home_.path()) / "secrets.dat",
       "OwnFile"}, // ".." around
      {user() / ".ssh" / "id_ed25519", "Outside"},
      {user() / ".ssh" / "keys.csv", "Outside"}, // the right type in a hidden folder
      {user() / "Rosters" / "u12.csv", "Inside"},
      {user() / "Rosters" / "notes", "Outside"},   // no import type, not chosen
      {disk() / "shoot" / "b.csv", "Inside"},      // inside a granted folder
      {disk() / "shoot" / "picked", "Inside"},     // a granted file
      {disk() / "other" / "c.csv", "Outside"},     // beside the granted folder
      {user() / "Rosters" / "pipe.csv", "Inside"}, // left to the shared open to refuse
      {user() / "Rosters" / "missing.csv", "Missing"},
      {"Rosters/u12.csv", "Missing"}, // relative
  };
  // The extension list separates u12.csv from notes: both lie in the same visible folder, but the
  // first gets in by its type and the second would have to be chosen. A relative path counts as
  // Missing even though the home folder has a file of that name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_STREQ(reach_name(page_reach(c.path, PageUse::Import, {".csv", ".tsv"}).reach), c.reach);
  }
  // An opened hidden folder does not open the keys of the home folder.
  grant_folder(user() / ".ssh");
  // keys.csv has an accepted type and now lies in a granted folder, yet stays closed, whereas the
  // same kind of grant let in shoot/b.csv on the other disk.
  EXPECT_STREQ(
      reach_name(page_reach(user() / ".ssh" / "keys.csv", PageUse::Import, {".csv"}).reach),
      "Outside");
}

TEST_F(PageFiles, PhotosAndFoldersAreReachedAnywhereButInTheOwnFolders) {
  // The use decides the answer: thumbnails/7.jpg is OwnFile for an import but Inside as a Photo,
  // while secrets.dat in the same data folder is closed to both.
  struct Case {
    fs::path path;
    PageUse use;
    const char* reach;
  } cases[] = {
      {user() / "Photos" / "a.jpg", PageUse::Photo, "Inside"},
      {disk() / "other" / "c.csv", PageUse::Photo, "Inside"},      // a disk nobody granted
      {data() / "thumbnails" / "7.jpg", PageUse::Photo, "Inside"}, // derived images are shown
      {data() / "secrets.dat", PageUse::Photo, "OwnFile"},
      {user() / "Rosters" / "link.csv", PageUse::Photo, "OwnFile"},
      {"/", PageUse::Folder, "Inside"},
      {user(), PageUse::Folder, "Inside"},
      {data(), PageUse::Folder, "OwnFile"},
      {user() / "Rosters" / "data-link", PageUse::Folder, "OwnFile"},
      {state(), PageUse::Folder, "OwnFile"},
      {disk() / "missing", PageUse::Folder, "Missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // No extension list is passed here, and c.csv still comes out Inside as a Photo: the file type
    // plays no part in this answer.
    EXPECT_STREQ(reach_name(page_reach(c.path, c.use).reach), c.reach);
  }
}

TEST_F(PageFiles, RefusalsSayWhatToDoAndMissingFilesPassToTheCommand) {
  // An empty string means that the path was accepted. Only CommandError is caught, so another
  // exception fails the test instead of passing for a refusal.
  auto refusal = [](const fs::path& path, PageUse use) -> std::string {
    try {
      require_page_path(path, use, {".csv", ".tsv", ".txt"});
    } catch (const CommandError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(refusal(data() / "secrets.dat", PageUse::Import),
            "This file can't be opened here: it belongs to the application's own data, settings "
            "or logs");
  EXPECT_EQ(refusal(data(), PageUse::Folder),
            "This folder can't be opened here: it belongs to the application's own data, "
            "settings or logs");
  // The hint spells out the three extensions handed to require_page_path, so the user learns which
  // types open without being chosen.
  EXPECT_EQ(refusal(user() / ".ssh" / "id_ed25519", PageUse::Import),
            "This file can't be opened here: choose it in a file dialog or drop it on the window "
            "(a .csv, .tsv or .txt file in your home folder, a drive or an opened folder also "
            "opens)");
  // A path classified as Missing is not refused here; whoever opens the file afterwards has to
  // report that it is absent.
  EXPECT_EQ(refusal(user() / "Rosters" / "missing.csv", PageUse::Import), "");
  EXPECT_EQ(refusal(user() / "Rosters" / "u12.csv", PageUse::Import), "");
}

TEST_F(PageFiles, WritesNeverLandInTheOwnFoldersHoweverTheTargetIsSpelled) {
  // The target does not exist, but a write through this link would create it in the data folder.
  // The link must therefore be followed even though its end can't be opened.
  fs::create_symlink(data() / "new.csv", user() / "Rosters" / "dangling.csv");
  // A link to itself never resolves, so following links needs a bound. It leads into none of the
  // own folders and is expected to be Inside.
  fs::create_symlink("dangling-loop", user() / "Rosters" / "dangling-loop");
  // The way from the temporary home's root down to the data folder. After user/Rosters, two ".."
  // parts climb to that root and this path leads back down, so the spelling starts harmlessly and
  // ends in the data folder.
  const fs::path up = fs::relative(data(), home_.path());
  // Whole path components have to match: if the data folder were named share, this one would be
  // share-exports, and a comparison of leading characters would wrongly close it.
  const fs::path sibling = data().parent_path() / (data().filename().string() + "-exports");
  fs::create_directories(sibling);
  struct Case {
    fs::path path;
    const char* reach;
  } cases[] = {
      {data() / "secrets.dat", "OwnFile"},
      {data(), "OwnFile"},
      {data() / "", "OwnFile"}, // a trailing separator
      {config() / "secrets-vault-key", "OwnFile"},
      {state() / "desktop.log", "OwnFile"},
      {cache() / "browse-thumbs" / "a.jpg", "OwnFile"}, // derived images are no destination
      {data() / "thumbnails" / "new.jpg", "OwnFile"},   // a file not written yet
      {data() / "new" / "deeper" / "x.csv", "OwnFile"}, // folders not made yet
      {user() / "Rosters" / "link.csv", "OwnFile"},     // a link into them
      {user() / "Rosters" / "data-link" / "new.csv", "OwnFile"}, // a linked folder
      {user() / "Rosters" / "dangling.csv", "OwnFile"},          // a link to a file not there yet
      {user() / "Rosters" / ".." / ".." / up / "secrets.dat", "OwnFile"},
      {user() / "missing" / ".." / ".." / up / "new.csv", "OwnFile"}, // ".." past a new folder
      {fs::relative(data() / "secrets.dat", fs::current_path()), "OwnFile"},
      {sibling / "a.csv", "Inside"}, // a name that only starts like the data folder's
      {data().parent_path(), "Inside"},
      {user() / "Rosters" / "out.csv", "Inside"},
      {user() / "Rosters" / "dangling-loop", "Inside"},
      {disk() / "new" / "folder", "Inside"},
      {"/", "Inside"},
  };
  // Unlike in page_reach, a relative path is resolved against the current folder, so the row built
  // with fs::relative is OwnFile and not Missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // A target need not exist: out.csv and new/folder are Inside, because a write may create them.
    EXPECT_STREQ(reach_name(page_target_reach(c.path).reach), c.reach);
  }
  // An own folder not made yet is closed too: the write would make it.
  fs::remove_all(state());
  // With the folder removed, the answer can't depend on finding the own folder on disk.
  EXPECT_EQ(page_target_reach(state() / "desktop.log").reach, Reach::OwnFile);
  // The link dangles, as state() was just removed, and must still be recognised as a way into an
  // own folder.
  fs::create_symlink(state(), user() / "state-link");
  EXPECT_EQ(page_target_reach(user() / "state-link" / "x.log").reach, Reach::OwnFile);

  auto refusal = [](const fs::path& path, PageTarget what) -> std::string {
    try {
      require_page_target(path, what);
    } catch (const CommandError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(refusal(data() / "out.csv", PageTarget::File),
            "This file can't be used here: it belongs to the application's own data, settings "
            "or logs");
  EXPECT_EQ(refusal(cache(), PageTarget::Folder),
            "This folder can't be used here: it belongs to the application's own data, settings "
            "or logs");
  EXPECT_EQ(refusal(user() / "Rosters" / "out.csv", PageTarget::File), "");
}

TEST_F(PageFiles, OpenDialogAnswersAndDropsAreRecordedAsChosen) {
  const fs::path picked = user() / "Rosters" / "notes";
  const fs::path dropped = disk() / "other" / "c.csv";
  // Both paths start as Outside, which shows that the later Inside answers come from what was
  // recorded and not from the paths themselves.
  EXPECT_EQ(page_reach(picked, PageUse::Import, {".csv"}).reach, Reach::Outside);
  EXPECT_EQ(page_reach(dropped, PageUse::Import, {".csv"}).reach, Reach::Outside);
  const fs::path files[] = {picked};
  record_chosen_paths(files, ChosenAs::Files);
  // A dropped folder opens what lies in it, so b.csv gets in. c.csv lies in another folder and
  // stays Outside until that folder is recorded too.
  const fs::path drops[] = {disk() / "shoot"};
  record_chosen_paths(drops, ChosenAs::Dropped);
  EXPECT_EQ(page_reach(picked, PageUse::Import, {".csv"}).reach, Reach::Inside);
  EXPECT_EQ(page_reach(disk() / "shoot" / "b.csv", PageUse::Import, {".csv"}).reach, Reach::Inside);
  EXPECT_EQ(page_reach(dropped, PageUse::Import, {".csv"}).reach, Reach::Outside);
  const fs::path folders[] = {disk() / "other"};
  record_chosen_paths(folders, ChosenAs::Folders);
  EXPECT_EQ(page_reach(dropped, PageUse::Import, {".csv"}).reach, Reach::Inside);
}

} // namespace
} // namespace lumora
