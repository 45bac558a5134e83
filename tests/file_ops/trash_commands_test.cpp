// Trashing photos with their RAW sidecars into a freedesktop trash inside the
// test's own home, and what happens to a protected photo the trash refuses.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "command_test.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "log_capture.hpp"
#include "platform/child_process.hpp"
#include "trash_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// The call is what counts here: it runs while the program's globals are set up, ahead of the
// tests. No code reads the flag, hence the attribute.
[[maybe_unused]] const bool kTrashHomeSet = !testing::private_trash_home().empty();

// Gives the permission bits without the file type. A file that cannot be looked up gives 0, so a
// comparison with 0444 fails for a lost photo as well.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every test works in a folder of its own under the private trash home, beside the trash itself.
// The process id and the counter n keep those folders apart between runs and between tests.
class TrashCommands : public testing::CommandDbTest {
protected:
  TrashCommands()
      : CommandDbTest(register_file_ops),
        root(testing::private_trash_home() /
             ("case-" + std::to_string(::getpid()) + "-" + std::to_string(n++))) {
    fs::create_directories(root);
  }
  // Passing the error code keeps a failed removal from throwing out of the destructor.
  ~TrashCommands() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Makes the parent folders as well, so "pair/SC_1.CR3" needs no setup. The returned path is the
  // form that the commands take and answer with.
  std::string touch(const std::string& name) {
    fs::create_directories((root / name).parent_path());
    testing::write_file(root / name, name);
    return (root / name).string();
  }
  // The tests share this trash and the destructor does not empty it. A test that looks a file up
  // here needs a name no other test uses, such as f50-7.jpg.
  static fs::path trash() { return testing::private_trash_home() / "data/Trash"; }
  static bool in_trash(const std::string& name) { return fs::exists(trash() / "files" / name); }

  static inline int n = 0;
  fs::path root;
};

TEST_F(TrashCommands, FiftyPhotosLandInTheTrashWithTheirInfoFiles) {
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i)
    paths.push_back(touch("fifty/f50-" + std::to_string(i) + ".jpg"));
  ::chmod(paths[7].c_str(), 0444); // a keeper, protected in the camera
  json answer = ok("files_move_to_trash", {{"paths", paths}});
  EXPECT_EQ(answer["total"], 50);
  EXPECT_EQ(answer["succeeded"], 50);
  EXPECT_EQ(answer["failed"], 0);
  ASSERT_EQ(answer["outcomes"].size(), 50u);
  // Outcomes follow the order of the request, so index 3 belongs to paths[3]. A success still
  // carries the "error" key, set to null.
  EXPECT_EQ(answer["outcomes"][3],
            json({{"source_path", paths[3]}, {"ok", true}, {"error", nullptr}}));
  for (int i = 0; i < 50; ++i) {
    const std::string name = "f50-" + std::to_string(i) + ".jpg";
    EXPECT_FALSE(fs::exists(paths[i])) << name;
    EXPECT_TRUE(in_trash(name)) << name;
    // A freedesktop trash keeps the file under files/ and a record with the same name plus
    // ".trashinfo" under info/.
    EXPECT_TRUE(fs::exists(trash() / "info" / (name + ".trashinfo"))) << name;
  }
  EXPECT_EQ(mode_of(trash() / "files/f50-7.jpg"), 0444u) << "the keeper stays protected";
  // An empty request is no error: it answers with zero counts and an empty list.
  EXPECT_EQ(ok("files_move_to_trash", {{"paths", json::array()}}),
            json({{"total", 0}, {"succeeded", 0}, {"failed", 0}, {"outcomes", json::array()}}));
}

TEST_F(TrashCommands, OnlyRawPhotosTakeTheirSidecars) {
  const std::string raw = touch("pair/SC_1.CR3"), jpeg = touch("pair/SC_1.JPG");
  const std::string stem_xmp = touch("pair/SC_1.xmp"), name_xmp = touch("pair/SC_1.CR3.xmp");
  // The JPEG shares its stem with SC_1.xmp, but it is no RAW photo and so claims no sidecar.
  EXPECT_EQ(ok("files_trash_sidecars", {{"paths", {jpeg}}}), json::array());
  // The RAW is listed twice and each sidecar still comes once. The one named after the whole file,
  // SC_1.CR3.xmp, comes before the one named after the stem.
  EXPECT_EQ(ok("files_trash_sidecars", {{"paths", {raw, jpeg, raw}}}), json({name_xmp, stem_xmp}));

  // The JPEG goes first, while the RAW and both sidecars are still there to show that they stay.
  // In the other order the sidecars would already be gone.
  json answer = ok("files_move_to_trash", {{"paths", {jpeg}}});
  EXPECT_EQ(answer["succeeded"], 1);
  EXPECT_TRUE(fs::exists(stem_xmp));
  EXPECT_TRUE(fs::exists(name_xmp));

  answer = ok("files_move_to_trash", {{"paths", {raw}}});
  EXPECT_EQ(answer["total"], 1) << "sidecars get no outcome";
  EXPECT_FALSE(fs::exists(raw));
  EXPECT_FALSE(fs::exists(stem_xmp));
  EXPECT_FALSE(fs::exists(name_xmp));
}

TEST_F(TrashCommands, ARawTakesItsSidecarWhateverTheCaseOfItsName) {
  for (const std::string sidecar :
       {"IMG_0001.XMP", "IMG_0001.xmp", "IMG_0001.Xmp", "img_0001.xmp"}) {
    SCOPED_TRACE(sidecar);
    // Draws on the fixture's counter for a fresh folder, so each round has a single sidecar beside
    // the photo.
    const std::string folder = "case" + std::to_string(n++) + "/";
    const std::string raw = touch(folder + "IMG_0001.CR2");
    const std::string xmp = touch(folder + sidecar);
    // The answer gives the sidecar as it is spelled on disk, for example img_0001.xmp for
    // IMG_0001.CR2.
    EXPECT_EQ(ok("files_trash_sidecars", {{"paths", {raw}}}), json({xmp}));
    EXPECT_EQ(ok("files_move_to_trash", {{"paths", {raw}}})["succeeded"], 1);
    EXPECT_FALSE(fs::exists(xmp));
  }
}

// TW_1.NEF stays behind and still needs TW_1.xmp, so trashing the CR3 must leave that file.
// TW_1.CR3.xmp names the CR3 alone and goes with it.
TEST_F(TrashCommands, OneOfTwoRawFormatsLeavesTheSharedSidecar) {
  const std::string cr3 = touch("two/TW_1.CR3");
  touch("two/TW_1.NEF");
  const std::string shared = touch("two/TW_1.xmp"), own = touch("two/TW_1.CR3.xmp");
  EXPECT_EQ(ok("files_trash_sidecars", {{"paths", {cr3}}}), json({own}));
  EXPECT_EQ(ok("files_move_to_trash", {{"paths", {cr3}}})["succeeded"], 1);
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_FALSE(fs::exists(own));
}

// Root writes everywhere: only a read-only mount refuses it.
TEST_F(TrashCommands, AFileOnAReadOnlyMountFailsAloneAndStaysProtected) {
  const std::string locked = touch("ro/RO_1.CR3");
  const std::string sidecar = touch("ro/RO_1.xmp");
  ::chmod(locked.c_str(), 0444);
  const std::string free_one = touch("rw/RW_1.jpg");
  const fs::path ro = root / "ro";
  bool bound = false;
  if (::geteuid() == 0) {
    // The folder is first bound onto itself and then remounted read-only. It takes two calls
    // because Linux does not apply the read-only flag while it makes a bind mount.
    bound = ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    // The bind may have worked even though the remount failed, so it is undone before the test is
    // skipped. Otherwise the fixture could not remove the folder.
    if (!bound) {
      ::umount2(ro.c_str(), MNT_DETACH);
      GTEST_SKIP() << "no read-only bind mount here";
    }
  } else {
    // An ordinary user needs no mount: without write permission on the folder its entries cannot
    // be moved out, while they can still be listed and read.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  }
  testing::LogCapture log;
  json answer;
  {
#ifdef __SANITIZE_ADDRESS__
    // GIO's local trash drops the texts it built when it refuses a move.
    __lsan::ScopedDisabler gio_refusal_leaks;
#endif
    answer = ok("files_move_to_trash", {{"paths", {locked, free_one}}});
  }
  // The mount has to go before the permissions are set, since a read-only mount would refuse the
  // change. Both come before the checks, so the fixture can clean up whatever they find.
  if (bound) ::umount2(ro.c_str(), MNT_DETACH);
  fs::permissions(ro, fs::perms::owner_all);
  EXPECT_EQ(answer["succeeded"], 1);
  EXPECT_EQ(answer["failed"], 1);
  EXPECT_EQ(answer["outcomes"][0]["ok"], false);
  EXPECT_NE(answer["outcomes"][0]["error"].get<std::string>().find(locked), std::string::npos);
  EXPECT_EQ(answer["outcomes"][1]["ok"], true);
  EXPECT_TRUE(fs::exists(locked));
  // A sidecar must not leave when its photo was refused, or the edits would be parted from the
  // picture.
  EXPECT_TRUE(fs::exists(sidecar));
  EXPECT_FALSE(fs::exists(free_one));
  EXPECT_EQ(mode_of(locked), 0444u);
  // The refusal makes the attempt on the whole batch fail. The photos are then tried one by one,
  // which is how RW_1.jpg still gets to the trash.
  EXPECT_TRUE(log.contains("trash: batched delete_all failed, falling back per-file: "));
}

// As an unprivileged user (the tests run as root, which permissions do not
// stop): a photo in a folder that denies search is not "already gone", and a
// protected photo in a folder it may not write keeps its protection.
TEST(TrashAsAUser, RefusedPhotosFailAndStayProtected) {
  // The command runs here as a separate program, because the test process cannot give up root for
  // one test alone. setpriv does the switch of user.
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const bool as_root = ::geteuid() == 0;
  testing::TempDir base;
  // Leaves 0755 on the base folder, so the other user can pass through it to the photos without
  // being able to change its entries.
  fs::permissions(base.path(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  const fs::path home = base / "home", hidden = base / "hidden", shared = base / "shared",
                 own = base / "own";
  for (const fs::path& d : {home, hidden, shared, own})
    fs::create_directories(d);
  testing::write_file(hidden / "H_1.jpg", "x");
  testing::write_file(shared / "K_1.jpg", "x");
  testing::write_file(own / "O_1.jpg", "x");
  ::chmod((shared / "K_1.jpg").c_str(), 0444);
  // As root, the folders hidden and shared stay root's own, while the user gets K_1.jpg and could
  // thus change its mode. Not being able to write to shared is what stops the move. Without root,
  // modes 0 and 0555 put the same limits on the current user.
  if (as_root) {
    for (const fs::path& p : {home, own, own / "O_1.jpg", shared / "K_1.jpg"})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
    ::chmod(hidden.c_str(), 0700);
    ::chmod(shared.c_str(), 0755);
  } else {
    ::chmod(hidden.c_str(), 0);
    ::chmod(shared.c_str(), 0555);
  }
  const json args = {
      {"paths",
       {(hidden / "H_1.jpg").string(), (shared / "K_1.jpg").string(), (own / "O_1.jpg").string()}}};
  // The child gets its home and data folder inside base, so its trash is home/data/Trash and not
  // that of the person running the tests.
  std::vector<std::string> argv = {"/usr/bin/env",
                                   "LUMORA_HOME=" + (home / "lumora").string(),
                                   "HOME=" + home.string(),
                                   "XDG_DATA_HOME=" + (home / "data").string(),
                                   LUMORA_CMD_PATH,
                                   "files_move_to_trash",
                                   args.dump()};
  fs::path program = "/usr/bin/env";
  // run_child takes the program apart from its arguments, so the leading "/usr/bin/env" is dropped
  // in both cases. As root it comes back after the "--", as the command that setpriv starts once
  // it has become user 65534.
  if (as_root) {
    argv.erase(argv.begin());
    argv.insert(argv.begin(),
                {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/env"});
    program = "/usr/bin/setpriv";
  } else {
    argv.erase(argv.begin());
  }
  auto run = platform::run_child(program, argv);
  ::chmod(hidden.c_str(), 0755);
  ::chmod(shared.c_str(), 0755);
  // The modes are put back before this line because a failed ASSERT leaves the test at once. The
  // exit status is 0 even with refused photos, since they are reported in the answer.
  ASSERT_EQ(run.exit_status, 0) << run.err;
  json answer = json::parse(run.out);
  EXPECT_EQ(answer["succeeded"], 1) << answer.dump();
  EXPECT_EQ(answer["failed"], 2) << answer.dump();
  EXPECT_EQ(answer["outcomes"][0]["ok"], false);
  // The photo cannot even be looked up, and this must be told as a refusal. Taking it for a file
  // already gone would count it as a success.
  EXPECT_NE(answer["outcomes"][0]["error"].get<std::string>().find("Permission denied"),
            std::string::npos)
      << answer.dump();
  EXPECT_EQ(answer["outcomes"][1]["ok"], false);
  EXPECT_EQ(answer["outcomes"][2]["ok"], true);
  EXPECT_TRUE(fs::exists(hidden / "H_1.jpg"));
  EXPECT_EQ(mode_of(shared / "K_1.jpg"), 0444u) << "the keeper lost its protection";
  EXPECT_FALSE(fs::exists(own / "O_1.jpg"));
  // The user's own photo goes through in the same call, so two refusals do not stop the rest.
  EXPECT_TRUE(fs::exists(home / "data/Trash/files/O_1.jpg"));
}

} // namespace
} // namespace lumora
