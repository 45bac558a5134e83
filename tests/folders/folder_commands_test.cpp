/*
 * Runs the folder commands on real folders and checks three things together: the answer or error
 * text, what is on disk, and the database rows keyed by path. The fixture gives each test a
 * database and a photo root; tests add rows for photos that often have no file, since the rows
 * follow the path text alone. Refused commands are followed by checks that nothing moved. The move
 * between drives runs in a child process with its own mounts, and trashed folders land in a
 * private trash home.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_test.hpp"
#include "commands/folders.hpp"
#include "platform/child_process.hpp"
#include "processing/listed_folders.hpp"
#include "trash_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Initialised before main runs, so the private trash home is in place before the first test.
// Nothing reads the constant, hence the attribute.
[[maybe_unused]] const bool kTrashHomeSet = !testing::private_trash_home().empty();

class FolderCommands : public testing::CommandDbTest {
protected:
  // Registers the folder commands and creates the root up front, because folder_create refuses a
  // parent that doesn't exist.
  FolderCommands() : CommandDbTest([](CommandTable& t) { register_folders(t); }) {
    root = dir / "photos";
    fs::create_directories(root);
  }
  // p("") gives the root with a trailing slash, so tests that pass it also check that the slash
  // does not end up doubled in the answer.
  std::string p(const std::string& rel) const { return (root / rel).string(); }
  void mkdirs(const std::string& rel) { fs::create_directories(root / rel); }
  void rating(const std::string& path) {
    // The writer is held until the helper returns, which leaves it free for the command that the
    // test runs next.
    auto w = h.app.db->writer();
    db::execute(w.conn(), "INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 4)", {path});
  }
  std::int64_t rated(const std::string& path) {
    return count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = ?1", {path});
  }

  fs::path root;
};

TEST_F(FolderCommands, CreateChecksTheName) {
  // Spaces and a tab at the ends are trimmed, whereas a tab inside the name is refused below.
  EXPECT_EQ(ok("folder_create", {{"parentPath", p("")}, {"name", "  Game 1\t"}}), p("Game 1"));
  EXPECT_TRUE(fs::is_directory(root / "Game 1"));
  // Three dots are an ordinary name; just "." and ".." have a meaning of their own in a path.
  EXPECT_EQ(ok("folder_create", {{"parentPath", p("")}, {"name", "..."}}), p("..."));
  testing::write_file(root / "file.jpg", "x");
  struct Case {
    std::string parent, name, error;
  };
  // The ideographic space is trimmed too, which leaves an empty name. The length given with "a\0b"
  // keeps the part after the NUL. Literals are split before b because it is a hex digit and would
  // join the escape. A parent that is a file and one that is missing get the same text.
  const Case cases[] = {
      {p(""), " \u3000", "folder name is required"},
      {p(""), "a/b", "folder name cannot contain slashes"},
      {p(""), "a\\b", "folder name cannot contain slashes"},
      {p(""), std::string("a\0b", 3), "folder name cannot contain a NUL character"},
      {p(""), "a\nb", "folder name cannot contain control characters or line breaks"},
      {p(""), "a\tb", "folder name cannot contain control characters or line breaks"},
      {p(""), "a\x1B" "b", "folder name cannot contain control characters or line breaks"},
      {p(""), "a\xC2\x85" "b", "folder name cannot contain control characters or line breaks"},
      {p(""), "a\xE2\x80\xA8" "b", "folder name cannot contain control characters or line breaks"},
      {p(""), ".", "folder name cannot be '.' or '..'"},
      {p(""), " .. ", "folder name cannot be '.' or '..'"},
      {p(""), "Game 1", "a file or folder named Game 1 already exists here"},
      {p(""), "file.jpg", "a file or folder named file.jpg already exists here"},
      {p("file.jpg"), "x", "parent is not a directory: " + p("file.jpg")},
      {p("missing"), "x", "parent is not a directory: " + p("missing")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(err("folder_create", {{"parentPath", c.parent}, {"name", c.name}}), c.error)
        << c.name;
  // The refused creation under this name must leave the file as it was.
  EXPECT_EQ(testing::read_file(root / "file.jpg"), "x");
}

TEST_F(FolderCommands, RenameNeverReplacesAndCarriesTheRows) {
  mkdirs("Game1/sub");
  mkdirs("Empty");
  rating(p("Game1/sub/a.jpg"));
  // An empty folder as target matters: POSIX rename replaces one without an error, so the command
  // has to check for itself.
  EXPECT_EQ(err("folder_rename", {{"path", p("Game1")}, {"newName", "Empty"}}),
            "a file or folder named Empty already exists here");
  // Trimmed, this is the folder's present name, and it is refused as taken rather than accepted as
  // a rename that changes nothing.
  EXPECT_EQ(err("folder_rename", {{"path", p("Game1")}, {"newName", " Game1 "}}),
            "a file or folder named Game1 already exists here");
  EXPECT_EQ(err("folder_rename", {{"path", p("nope")}, {"newName", "x"}}),
            "not a directory: " + p("nope"));
  EXPECT_EQ(err("folder_rename", {{"path", "/"}, {"newName", "x"}}), "folder has no parent");
  EXPECT_EQ(err("folder_rename", {{"path", p("Game1")}, {"newName", "Game\n2"}}),
            "folder name cannot contain control characters or line breaks");

  // A dangling link reads as nothing there, yet a plain rename would replace it.
  fs::create_symlink(root / "gone", root / "Link");
  EXPECT_EQ(err("folder_rename", {{"path", p("Game1")}, {"newName", "Link"}}),
            "a file or folder named Link already exists here");
  EXPECT_TRUE(fs::is_symlink(root / "Link"));
  EXPECT_TRUE(fs::is_directory(root / "Game1/sub"));
  EXPECT_TRUE(fs::is_empty(root / "Empty"));

  // The trailing slash must not be taken for an empty last name.
  EXPECT_EQ(ok("folder_rename", {{"path", p("Game1/")}, {"newName", "Game 1"}}), p("Game 1"));
  EXPECT_TRUE(fs::is_directory(root / "Game 1/sub"));
  EXPECT_FALSE(fs::exists(root / "Game1"));
  // The row lies two levels below the renamed folder, so just the front of its path changes.
  EXPECT_EQ(rated(p("Game 1/sub/a.jpg")), 1);
  EXPECT_EQ(rated(p("Game1/sub/a.jpg")), 0);
}

// Rows and files must agree: when the rows cannot follow, the folder goes back.
TEST_F(FolderCommands, AFailedRekeyPutsTheFolderBackAndSaysSo) {
  mkdirs("G/sub");
  mkdirs("dest");
  testing::write_file(root / "G/sub/a.jpg", "photo");
  rating(p("G/sub/a.jpg"));
  {
    auto w = h.app.db->writer();
    db::execute(w.conn(), "CREATE TRIGGER refuse BEFORE UPDATE ON ftp_sends BEGIN "
                          "SELECT RAISE(ABORT, 'refused by test'); END");
    // The trigger fires for updated rows, so a send has to hold the folder in local_copy_dir;
    // without this row nothing would be refused.
    db::execute(w.conn(),
                "INSERT INTO ftp_sends (destination_name, destination_host, "
                "local_copy_dir) VALUES ('d', 'h', ?1)",
                {p("G")});
  }
  const std::string why = "the data stored for its photos could not follow the folder (";
  struct Case {
    std::string command;
    json args;
    std::string error;
    std::string would_be; // where the folder would have gone
  };
  // Both commands start from G, so the second row also depends on the first having put the folder
  // back.
  const Case cases[] = {
      {"folder_rename",
       {{"path", p("G")}, {"newName", "H"}},
       "rename failed: " + why + "refused by test), so it keeps its old name",
       "H"},
      {"folder_move",
       {{"path", p("G/")}, {"destParent", p("dest")}},
       "move failed: " + why + "refused by test), so it was moved back",
       "dest/G"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(err(c.command, c.args), c.error);
    EXPECT_EQ(testing::read_file(root / "G/sub/a.jpg"), "photo") << c.command;
    EXPECT_FALSE(fs::exists(root / c.would_be)) << c.command;
    // The rating must be under the old path again, whether or not it had been changed before the
    // refusal.
    EXPECT_EQ(rated(p("G/sub/a.jpg")), 1) << c.command;
  }
  // Once the rows can follow, the same move goes through with them.
  {
    auto w = h.app.db->writer();
    db::execute(w.conn(), "DROP TRIGGER refuse");
  }
  EXPECT_EQ(ok("folder_move", {{"path", p("G")}, {"destParent", p("dest")}}), p("dest/G"));
  EXPECT_EQ(rated(p("dest/G/sub/a.jpg")), 1);
  EXPECT_EQ(rated(p("G/sub/a.jpg")), 0);
}

TEST_F(FolderCommands, MoveFindsAFreeNameAndRefusesLoops) {
  mkdirs("A/inner");
  mkdirs("dest/A");
  mkdirs("dest/A-1");
  rating(p("A/inner/x.jpg"));
  // dest already holds A and A-1, so the first free name is A-2.
  EXPECT_EQ(ok("folder_move", {{"path", p("A")}, {"destParent", p("dest")}}), p("dest/A-2"));
  EXPECT_TRUE(fs::is_directory(root / "dest/A-2/inner"));
  // The folder that had the name first stays empty: nothing was merged into it.
  EXPECT_TRUE(fs::is_empty(root / "dest/A"));
  EXPECT_EQ(rated(p("dest/A-2/inner/x.jpg")), 1);

  const std::string moved = p("dest/A-2");
  testing::write_file(root / "f.jpg", "x");
  struct Case {
    std::string path, dest, error;
  };
  // The last two rows share a source that ends in "..", which is a real folder but has no name to
  // carry over. With a missing destination the destination is reported, so that check comes before
  // the one for the name. The first row shows that a trailing slash doesn't hide that the parent
  // is the same.
  const Case cases[] = {
      {moved, p("dest/"), "already in that folder"},
      {moved, moved, "can't move a folder into itself or a subfolder of itself"},
      {moved, moved + "/inner", "can't move a folder into itself or a subfolder of itself"},
      {p("f.jpg"), p(""), "not a directory: " + p("f.jpg")},
      {moved, p("f.jpg"), "destination is not a directory: " + p("f.jpg")},
      {p("dest/.."), p("A-x"), "destination is not a directory: " + p("A-x")},
      {p("dest/.."), p("dest/A"), "folder has no name"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(err("folder_move", {{"path", c.path}, {"destParent", c.dest}}), c.error) << c.path;
  EXPECT_TRUE(fs::is_directory(root / "dest/A-2/inner"));

  // A name taken by a dangling link is passed over, not replaced.
  mkdirs("B");
  fs::create_symlink(root / "gone", root / "dest/B");
  EXPECT_EQ(ok("folder_move", {{"path", p("B")}, {"destParent", p("dest")}}), p("dest/B-1"));
  EXPECT_TRUE(fs::is_symlink(root / "dest/B"));
}

// Another drive: a tmpfs in a private mount namespace, where lumora-cmd runs the move.
TEST(FolderMoveAcrossDrives, AnswersTheCrossDriveText) {
  testing::TempDir dir;
  // Creating a mount namespace usually needs privileges, so a trial run decides whether the test
  // can go on or is skipped.
  auto probe = platform::run_child("/usr/bin/unshare", {"-m", "true"});
  if (probe.exit_status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  fs::create_directories(dir / "mnt");
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "src/Game");
  const json args = {{"path", (dir / "src/Game").string()}, {"destParent", (dir / "mnt").string()}};
  // With set -e a failed mount ends the script with an error, which the assertion on the exit
  // status catches. The move itself is expected to fail, so "|| true" keeps its status out of
  // that, and its output goes to a file to be read afterwards.
  const std::string script =
      "set -e; mount -t tmpfs -o size=64k tmpfs \"$1\"; "
      "LUMORA_HOME=\"$2/home\" \"$3\" folder_move \"$4\" > \"$2/out\" 2>&1 || true";
  // After -c the shell takes the next argument as $0, so "sh" fills that place and the mount point
  // becomes $1, the temporary folder $2, the program $3 and the JSON $4.
  const std::vector<std::string> argv = {"-m",
                                         "/bin/sh",
                                         "-c",
                                         script,
                                         "sh",
                                         (dir / "mnt").string(),
                                         dir.path().string(),
                                         LUMORA_CMD_PATH,
                                         args.dump()};
  auto r = platform::run_child("/usr/bin/unshare", argv);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(
      testing::read_file(dir / "out")
          .find("can't move across drives yet — copy it manually in your file manager instead"),
      std::string::npos)
      << testing::read_file(dir / "out");
  // The source lies outside the tmpfs, so it can be checked here after the namespace is gone.
  EXPECT_TRUE(fs::is_directory(dir / "src/Game"));
}

TEST_F(FolderCommands, TrashMovesTheFolderToTheTrash) {
  mkdirs("Old/sub");
  testing::write_file(root / "Old/sub/a.jpg", "keep");
  testing::write_file(root / "plain.jpg", "x");
  EXPECT_EQ(err("folder_trash", {{"path", p("plain.jpg")}}), "not a directory: " + p("plain.jpg"));
  EXPECT_EQ(ok("folder_trash", {{"path", p("Old")}}), nullptr);
  EXPECT_FALSE(fs::exists(root / "Old"));
  bool found = false;
  // The trash may file the folder under a different name and is shared by the tests of this
  // program, so the search goes by what is inside.
  for (const auto& e : fs::directory_iterator(testing::private_trash_home() / "data/Trash/files"))
    found = found || fs::exists(e.path() / "sub/a.jpg");
  EXPECT_TRUE(found);
}

TEST_F(FolderCommands, FollowFindsAListedFolderRenamedInPlace) {
  mkdirs("Shoot/day1");
  rating(p("Shoot/day1/a.jpg"));
  // Stores the device and inode a folder has now, under the path it has now. The map is shared, so
  // its mutex is held while writing.
  auto remember = [&](const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::lock_guard lock(browse::listed_folders_mutex());
    browse::remember_listed_folder(path, {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)});
  };
  remember(p("Shoot"));
  remember(p("Shoot/day1"));
  mkdirs("Other");
  EXPECT_EQ(ok("folder_follow_rename", {{"path", p("Shoot")}}), nullptr); // still there
  // This path was not remembered, so there is no identity to look for.
  EXPECT_EQ(ok("folder_follow_rename", {{"path", p("Never")}}), nullptr);

  // A new name that is not valid text has no path to follow to.
  fs::rename(root / "Shoot", root / "Shoot\xff");
  EXPECT_EQ(ok("folder_follow_rename", {{"path", p("Shoot")}}), nullptr);
  // As long as no new path is found, the rows stay under the old one, ready for a later attempt.
  EXPECT_EQ(rated(p("Shoot/day1/a.jpg")), 1);
  fs::rename(root / "Shoot\xff", root / "Shoot renamed");
  // A rename keeps the inode, so the identity remembered for Shoot still fits the folder under its
  // new name.
  EXPECT_EQ(ok("folder_follow_rename", {{"path", p("Shoot")}}), p("Shoot renamed"));
  EXPECT_EQ(rated(p("Shoot renamed/day1/a.jpg")), 1);
  std::lock_guard lock(browse::listed_folders_mutex());
  const auto& map = browse::listed_folder_identities();
  // The entry of the subfolder has to move as well, otherwise a later rename of day1 could not be
  // followed from its new path.
  EXPECT_TRUE(map.count(p("Shoot renamed/day1")));
  EXPECT_TRUE(map.count(p("Shoot renamed")));
  EXPECT_FALSE(map.count(p("Shoot")));
  EXPECT_FALSE(map.count(p("Shoot/day1")));
}

} // namespace
} // namespace lumora
