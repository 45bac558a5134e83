/*
 * Checks what a page gets to see of the file system: which sub-folders browse_list_directory
 * answers and in which order, what browse_home_dir says, and which files fs_read_text_file opens.
 * Directories registers the commands over a test database; PageReads adds the application's own
 * folders, a user's home and a further disk, all inside one temporary home. Reading also depends
 * on what was granted through grant_folder and grant_file. Those grants live outside the fixtures,
 * so PageReads clears them before and after each test.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/browse/browse.hpp"
#include "core/granted_folders.hpp"
#include "odd_paths.hpp"
#include "platform/paths.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace lumora::scan_test {
namespace {
namespace fs = std::filesystem;

class Directories : public lumora::testing::CommandDbTest {
protected:
  Directories()
      : CommandDbTest([](CommandTable& t) { browse_commands::register_directories(t); }) {}

  // Keeps the order of the answer, so comparing the result checks the sorting too.
  std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const json& e : ok("browse_list_directory", {{"path", folder.string()}}))
      out.push_back(e["name"]);
    return out;
  }
};

// The names of folder's entries in the order the file system lists them.
std::vector<std::string> listing_order(const fs::path& folder) {
  // Returns the raw listing with ".", "..", files and hidden entries, so callers pick out the
  // names they need. The folder must exist.
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  while (const dirent* e = ::readdir(dir))
    out.emplace_back(e->d_name);
  ::closedir(dir);
  return out;
}

// The hidden folder, the link and the photo must be missing from the answer. Names compare as text
// and not as numbers, so "Game 10" comes before "Game 2", and "Élan" comes last because its first
// byte lies above the ASCII letters.
TEST_F(Directories, ListsShownFoldersByLowerCasedNameKeepingTheListingOrderOfTies) {
  const fs::path root = dir / "root";
  for (const char* name : {"beta", "Alpha", ".hidden", "alpha", "Game 10", "Game 2", "Élan"})
    fs::create_directories(root / name);
  fs::create_directories(dir / "elsewhere" / "inner");
  fs::create_directory_symlink(dir / "elsewhere", root / "linked");
  testing::write_file(root / "photo.jpg", "not a folder");
  fs::create_directories(root / "beta" / "child");

  // "Alpha" and "alpha" are equal once lower-cased, and their order depends on the file system, so
  // the expected order is read from it. On a file system that ignores case they would be one
  // folder, and the assertion below stops the test there.
  std::vector<std::string> alphas;
  for (const std::string& n : listing_order(root))
    if (n == "Alpha" || n == "alpha") alphas.push_back(n);
  ASSERT_EQ(alphas.size(), 2u);
  EXPECT_EQ(names(root),
            (std::vector<std::string>{alphas[0], alphas[1], "beta", "Game 10", "Game 2", "Élan"}));

  const json listed = ok("browse_list_directory", {{"path", root.string()}});
  // Index 2 is beta, after the two alphas. It holds "child", whereas the folder at index 0 is
  // empty.
  const json& beta = listed[2];
  std::vector<std::string> keys;
  for (auto it = beta.begin(); it != beta.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "has_children"}));
  EXPECT_EQ(beta["path"], (root / "beta").string());
  EXPECT_EQ(beta["has_children"], true);
  EXPECT_EQ(listed[0]["has_children"], false);
}

// has_children must follow the same rules as the listing itself; otherwise a folder would promise
// sub-folders and then show none.
TEST_F(Directories, HasChildrenCountsOnlyShownSubFolders) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;
    bool link_to_folder;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, false, false},
      {"only hidden sub-folders", {".git", ".cache"}, false, false},
      {"only a link to a folder", {}, true, false},
      {"a shown sub-folder beside a hidden one", {".git", "2024"}, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a parent of its own, p0, p1 and so on, with "child" as its only entry, so
    // listed[0] is the folder in question.
    const fs::path parent = dir / ("p" + std::to_string(n++));
    const fs::path child = parent / "child";
    fs::create_directories(child);
    for (const std::string& f : c.folders)
      fs::create_directories(child / f);
    // Every child also holds a file, so the cases that expect false show that files do not count.
    testing::write_file(child / "file.txt", "x");
    if (c.link_to_folder) fs::create_directory_symlink(dir.path(), child / "link");
    const json listed = ok("browse_list_directory", {{"path", parent.string()}});
    ASSERT_EQ(listed.size(), 1u) << c.what;
    EXPECT_EQ(listed[0]["has_children"], c.expected) << c.what;
  }
}

// A missing folder, a file, an empty path and a relative one all answer an empty list and not an
// error.
TEST_F(Directories, FoldersThatCannotBeListedAnswerAnEmptyList) {
  testing::write_file(dir / "file.txt", "x");
  for (const fs::path& p : {dir / "missing", dir / "file.txt", fs::path(""), fs::path("relative")})
    EXPECT_EQ(ok("browse_list_directory", {{"path", p.string()}}), json::array()) << p;
}

// The bytes 0xFF and 0xFE do not occur in UTF-8. Replacing them would turn both names into "bad"
// with U+FFFD, which is a third, real folder, and opening either would lead there. They are left
// out, and the real one keeps its place.
TEST_F(Directories, NamesThatAreNotTextAreLeftOutSoNoPathNamesAnotherFolder) {
  const fs::path root = dir / "root";
  const std::string replacement = "bad\xEF\xBF\xBD"; // a real name holding U+FFFD
  fs::create_directories(root / "bad\xff");
  fs::create_directories(root / "bad\xfe");
  fs::create_directories(root / replacement);
  fs::create_directories(root / "only-odd/inner\xff");
  const json listed = ok("browse_list_directory", {{"path", root.string()}});
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0]["name"], replacement);
  EXPECT_EQ(listed[0]["path"], (root / replacement).string());
  EXPECT_TRUE(fs::is_directory(listed[0]["path"].get<std::string>()));
  EXPECT_EQ(listed[1]["name"], "only-odd");
  // The only sub-folder has a name that is not text, so it is not counted either.
  EXPECT_EQ(listed[1]["has_children"], false);
}

TEST_F(Directories, HomeDirFallsBackToRootWithoutAUsableHome) {
  {
    testing::ScopedEnv home("HOME", "/home/ada");
    EXPECT_EQ(ok("browse_home_dir"), "/home/ada");
  }
  {
    // A null value removes HOME for the length of the block. An unset HOME and one that is not
    // valid text both give "/".
    testing::ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(ok("browse_home_dir"), "/");
  }
  {
    testing::ScopedEnv home("HOME", "/home/\xff");
    EXPECT_EQ(ok("browse_home_dir"), "/");
  }
}

TEST_F(Directories, ReadTextFileTakesUpTo16MiBOfValidUtf8) {
  grant_folder(dir.path()); // the folder the user opened to pick from
  const fs::path limit = dir / "limit.csv";
  const fs::path over = dir / "over.csv";
  // Padded with letters, not the zeros truncate would add: each zero comes back
  // as a six-byte escape, and a 100 MB answer is slow to read in a debug build.
  for (const auto& [p, size] : {std::pair{limit, 16777216}, std::pair{over, 16777217}}) {
    std::string text = "name,number\n";
    text.resize(static_cast<std::size_t>(size), 'x');
    testing::write_file(p, text);
  }
  // The answer's own text is checked, not parsed: parsing 16 MiB is most of the
  // test's time in a debug build. The one escape is the newline's.
  const std::string text = raw("fs_read_text_file", {{"path", limit.string()}});
  // The file's bytes, one more because the newline becomes a backslash and an n, and the two
  // quotes around the string.
  ASSERT_EQ(text.size(), 16777216u + 1 + 2);
  EXPECT_EQ(text.substr(0, 15), "\"name,number\\nx");
  EXPECT_EQ(text.substr(text.size() - 2), "x\"");
  EXPECT_EQ(err("fs_read_text_file", {{"path", over.string()}}),
            "file too large (16777217 bytes, max 16777216)");

  // A lone 0xE9 is é in Latin-1 but not valid UTF-8, so the file is refused and not read with
  // replaced letters.
  testing::write_file(dir / "latin1.csv", "Jos\xe9\n");
  EXPECT_EQ(
      err("fs_read_text_file", {{"path", (dir / "latin1.csv").string()}}).rfind("read failed: ", 0),
      0u);
  EXPECT_EQ(err("fs_read_text_file", {{"path", (dir / "missing.csv").string()}}),
            std::string("stat failed: ") + std::strerror(ENOENT));
}

// The folder is granted first, so a refusal comes from the entry itself and not from a missing
// grant. An ordinary open of a FIFO without a writer, for instance, would block, and the test
// would hang instead of failing.
TEST_F(Directories, ReadTextFileRefusesWhatIsNoRegularFileWithoutWaiting) {
  grant_folder(dir.path());
  for (const testing::OddPath& odd : testing::make_odd_paths(dir.path(), ".csv")) {
    const std::string text = err("fs_read_text_file", {{"path", odd.path.string()}});
    const bool designed = text.rfind("read failed: ", 0) == 0 ||
                          text.rfind("stat failed: ", 0) == 0 ||
                          text.rfind("file too large (", 0) == 0;
    EXPECT_TRUE(designed) << odd.name << ": " << text;
  }
}

// The application's own folders (through LUMORA_HOME) beside a home folder
// with a private key and a roster, and a second disk nobody opened.
class PageReads : public Directories {
protected:
  // Grants left by an earlier test would open files that must stay closed here, so they go first.
  // The members are set up before this body runs, so the platform folders already lie inside the
  // temporary home.
  PageReads() {
    clear_granted_folders();
    for (const fs::path& f : {*platform::data_dir() / "secrets.dat",
                              *platform::config_dir() / "secrets-vault-key",
                              *platform::log_dir() / "desktop.log", user() / ".ssh" / "id_ed25519",
                              user() / "Rosters" / "u12.csv", disk() / "picked.txt",
                              disk() / "beside.csv"}) {
      fs::create_directories(f.parent_path());
      testing::write_file(f, "line\n");
    }
    // Gives the cache folder a sub-folder that an ordinary listing would show.
    fs::create_directories(*platform::cache_dir() / "browse-thumbs");
  }
  ~PageReads() override { clear_granted_folders(); }
  fs::path user() const { return home_.path() / "user"; }
  fs::path disk() const { return home_.path() / "srv"; }

  // Must stay declared before env_, whose initialiser takes its path from here.
  testing::TempHome home_;
  testing::ScopedEnv env_{"HOME", (home_.path() / "user").c_str()};
};

TEST_F(PageReads, ReadTextFileRefusesTheOwnFilesKeysAndWhatNobodyChose) {
  grant_file(*platform::data_dir() / "secrets.dat"); // chosen or not, it stays closed
  const std::string own =
      "This file can't be opened here: it belongs to the application's own data, settings or logs";
  const std::string unchosen =
      "This file can't be opened here: choose it in a file dialog or drop it on the window (a "
      ".csv, .tsv or .txt file in your home folder, a drive or an opened folder also opens)";
  // The link has an allowed extension and lies in the home folder, but leads to the application's
  // data. It must get the refusal for own files, so what counts is where the link ends.
  fs::create_symlink(*platform::data_dir() / "secrets.dat", user() / "Rosters" / "secrets.csv");
  const std::pair<fs::path, std::string> refused[] = {
      {*platform::data_dir() / "secrets.dat", own},
      {*platform::config_dir() / "secrets-vault-key", own},
      {*platform::log_dir() / "desktop.log", own},
      {user() / "Rosters" / "secrets.csv", own},
      {user() / "Rosters" / ".." / ".ssh" / "id_ed25519", unchosen},
      {disk() / "beside.csv", unchosen},
      {disk() / "picked.txt", unchosen},
  };
  // This loop has to run before picked.txt is granted below: the same path is refused here and
  // opens afterwards.
  for (const auto& [path, text] : refused)
    EXPECT_EQ(err("fs_read_text_file", {{"path", path.string()}}), text) << path;

  // Opens without a grant, because it is a .csv file in the home folder.
  EXPECT_EQ(ok("fs_read_text_file", {{"path", (user() / "Rosters" / "u12.csv").string()}}),
            "line\n");
  grant_file(disk() / "picked.txt"); // the open dialog's answer
  EXPECT_EQ(ok("fs_read_text_file", {{"path", (disk() / "picked.txt").string()}}), "line\n");
  EXPECT_NE(err("fs_read_text_file", {{"path", (disk() / "beside.csv").string()}}), "line\n");
}

TEST_F(PageReads, TheOwnFoldersListAsFoldersThatCannotBeListed) {
  fs::create_directories(user() / "Photos");
  fs::create_directory_symlink(*platform::data_dir(), user() / "data-link");
  // The data folder is also tried through a link in the home folder, which must not make it
  // listable.
  for (const fs::path& p : {*platform::data_dir(), *platform::cache_dir(), user() / "data-link"})
    EXPECT_EQ(ok("browse_list_directory", {{"path", p.string()}}), json::array()) << p;
  // Rosters and Photos remain; .ssh is hidden and data-link is a link.
  EXPECT_EQ(ok("browse_list_directory", {{"path", user().string()}}).size(), 2u);
}

} // namespace
} // namespace lumora::scan_test
