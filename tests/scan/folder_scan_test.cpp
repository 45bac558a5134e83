/*
 * Runs the folder scan on small trees built on disk and checks which files it lists, in what order
 * and with what facts. A scan first walks the tree, then reads facts for the files found, on
 * worker threads when there are many, and reports progress for both phases through a callback.
 * Callbacks and injected readers may therefore run on several threads at once and have to guard
 * their own state. Volume and HOME overrides keep the results independent of the machine.
 */
#include "processing/folder_scan.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "odd_paths.hpp"
#include "platform/volumes.hpp"
#include "scoped_env.hpp"
#include "support.hpp"
#include "temp_home.hpp"

namespace lumora::scan_test {
namespace {

using browse::ScanKind;
using browse::ScannedFile;
using lumora::testing::ScopedEnv;
using lumora::testing::TempDir;

// Creates missing parent folders, so a test can name a nested path directly. Empty content is
// enough where only the name matters.
void touch(const fs::path& p, const Bytes& bytes = {}) {
  fs::create_directories(p.parent_path());
  fx::write(p, bytes);
}

// A set drops order and merges equal names from different folders, so this suits scans of a single
// folder.
std::set<std::string> names(const std::vector<ScannedFile>& files) {
  std::set<std::string> out;
  for (const auto& f : files)
    out.insert(f.file_name);
  return out;
}

// Returns the first match, or null when there is none. The pointer goes into the given vector,
// which must outlive it and must not be changed meanwhile.
const ScannedFile* find(const std::vector<ScannedFile>& files, const std::string& name) {
  for (const auto& f : files)
    if (f.file_name == name) return &f;
  return nullptr;
}

TEST(FolderScan, KindsAndWhatIsLeftOut) {
  TempDir dir;
  for (const char* name : {"a.JPG", "b.cr3", "scan.pdf", "clip.MTS", "song.flac", "._a.JPG",
                           ".DS_Store", "notes.txt", "README", "side.xmp"}) {
    touch(dir / name);
  }
  // The target is a listed photo and the link has a photo's extension, so only its being a link
  // can keep it out.
  fs::create_symlink(dir / "a.JPG", dir / "link.jpg");
  auto files = browse::scan_folder(dir.path(), false);
  EXPECT_EQ(names(files),
            (std::set<std::string>{"a.JPG", "b.cr3", "scan.pdf", "clip.MTS", "song.flac"}));
  struct Want {
    const char* name;
    ScanKind kind;
    const char* ext;
  };
  // Extensions come back in lower case and without the dot, while the file name keeps its own
  // case: clip.MTS gives "mts".
  for (const Want& w :
       {Want{"a.JPG", ScanKind::Direct, "jpg"}, Want{"b.cr3", ScanKind::Raw, "cr3"},
        Want{"scan.pdf", ScanKind::View, "pdf"}, Want{"clip.MTS", ScanKind::Video, "mts"},
        Want{"song.flac", ScanKind::Audio, "flac"}}) {
    const ScannedFile* f = find(files, w.name);
    ASSERT_NE(f, nullptr) << w.name;
    EXPECT_EQ(f->kind, w.kind) << w.name;
    EXPECT_EQ(f->extension, w.ext) << w.name;
    EXPECT_EQ(f->file_path, dir / w.name);
  }
  EXPECT_TRUE(browse::scan_folder(dir / "missing", true).empty());
  // The NUL is added as a one-character string because a literal would end at it. System calls
  // would see only the part before it, which is a real folder with photos, so an empty answer
  // shows that the path was refused as a whole.
  EXPECT_TRUE(browse::scan_folder(dir.path().string() + std::string(1, '\0') + "x", true).empty());
  // A file as the root lists that file.
  auto one = browse::scan_folder(dir / "a.JPG", true);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].file_path, dir / "a.JPG");
}

TEST(FolderScan, OddThingsNamedLikePhotosAreNeitherListedNorWaitedOn) {
  TempDir dir;
  auto odd = lumora::testing::make_odd_paths(dir.path(), ".jpg");
  fs::create_directories(dir / "real");
  touch(dir / "real" / "a.jpg", camera_jpeg("2020:02:02 02:02:02"));
  fs::create_directory_symlink(dir / "real", dir / "linked");
  std::set<fs::path> listed;
  for (const auto& f : browse::scan_folder(dir.path(), true))
    listed.insert(f.file_path);
  std::set<fs::path> regular = {dir / "real" / "a.jpg"};
  for (const auto& o : odd) {
    // symlink_status does not follow links, so a link to a regular file is not counted as one.
    if (fs::is_regular_file(fs::symlink_status(o.path))) regular.insert(o.path);
  }
  // Only regular files; a link to a folder below the root is not entered.
  EXPECT_EQ(listed, regular);
  // A link as the root is followed.
  EXPECT_EQ(browse::scan_folder(dir / "linked", false).size(), 1u);
}

// Pairing ignores case and the memo's own entry disappears: img_0001.WAV is attached to both the
// CR3 and the JPG.
TEST(FolderScan, VoiceMemosPairByStemAndLoneOnesComeLast) {
  TempDir dir;
  touch(dir / "IMG_0001.CR3");
  touch(dir / "IMG_0001.JPG");
  touch(dir / "img_0001.WAV");
  touch(dir / "lone.wav");
  touch(dir / "clip.wav");
  touch(dir / "clip.WAVE");
  touch(dir / "sub" / "IMG_0001.JPG");
  auto files = browse::scan_folder(dir.path(), true);
  // Seven files become five entries: three photos, lone.wav and one clip. The paired memo is
  // dropped, and clip.wav and clip.WAVE share a stem, so only one of them stays.
  ASSERT_EQ(files.size(), 5u);
  for (const char* name : {"IMG_0001.CR3", "IMG_0001.JPG"}) {
    const ScannedFile* f = find(files, name);
    ASSERT_NE(f, nullptr);
    // Two folders hold an IMG_0001.JPG and find returns whichever comes first, so the memo is
    // checked only if it is the one in the root.
    if (f->file_path.parent_path() == dir.path()) {
      EXPECT_EQ(f->voice_memo, dir / "img_0001.WAV");
    }
  }
  // The photo in the sub-folder has a memo of its own folder only.
  for (const auto& f : files) {
    if (f.file_path == dir / "sub" / "IMG_0001.JPG") {
      EXPECT_EQ(f.voice_memo, std::nullopt);
    }
  }
  // The unpaired memos follow every other entry: lone.wav and one of the two clips.
  EXPECT_EQ(files[3].kind, ScanKind::Audio);
  EXPECT_EQ(files[4].kind, ScanKind::Audio);
  std::set<std::string> tail = {files[3].file_name, files[4].file_name};
  EXPECT_TRUE(tail.count("lone.wav"));
  // Which of the two clips survives is left open; the sum only demands that it is exactly one.
  EXPECT_TRUE(tail.count("clip.wav") + tail.count("clip.WAVE") == 1);
  EXPECT_EQ(files[3].voice_memo, std::nullopt);
}

TEST(FolderScan, PrunedFoldersAndTheHomeLibrary) {
  TempDir dir;
  const fs::path home = dir / "home";
  // Library is skipped only directly below the home folder, so HOME must point here before the
  // scan. The same name under work is walked.
  ScopedEnv env("HOME", home.c_str());
  // The flag tells whether the folder is walked. A dot inside a name is no reason to skip it, as
  // 2024.06 Final shows, and system volume information is skipped in lower case too.
  const std::vector<std::pair<std::string, bool>> folders = {
      {".hidden", false},      {"Photos Library.photoslibrary", false},
      {"Foo.app", false},      {"node_modules", false},
      {"$RECYCLE.BIN", false}, {"system volume information", false},
      {"Library", false},      {"work/Library", true},
      {"2024.06 Final", true}, {"deep/er/still", true},
  };
  for (const auto& [folder, _] : folders)
    touch(home / folder / "x.jpg");
  touch(home / "top.jpg");
  auto files = browse::scan_folder(home, true);
  std::set<fs::path> listed;
  for (const auto& f : files)
    listed.insert(f.file_path);
  for (const auto& [folder, walked] : folders) {
    EXPECT_EQ(listed.count(home / folder / "x.jpg"), walked ? 1u : 0u) << folder;
  }
  EXPECT_EQ(listed.count(home / "top.jpg"), 1u);
  // Without recursion only the root's own files; a pruned folder as the root is walked.
  EXPECT_EQ(names(browse::scan_folder(home, false)), std::set<std::string>{"top.jpg"});
  EXPECT_EQ(browse::scan_folder(home / "Library", true).size(), 1u);
  EXPECT_EQ(browse::scan_folder(home / "Foo.app", false).size(), 1u);
}

TEST(FolderScan, ProtectedByPermissionOrTaggedXmp) {
  TempDir dir;
  touch(dir / "free.jpg", camera_jpeg("2021:01:01 00:00:00"));
  touch(dir / "locked.jpg", camera_jpeg("2021:01:01 00:00:00"));
  touch(dir / "tagged.jpg",
        camera_jpeg("2021:01:01 00:00:00", "", xmp_packet("photomechanic:Tagged=\"True\"")));
  ::chmod((dir / "locked.jpg").c_str(), 0444);
  auto files = browse::scan_folder(dir.path(), false);
  EXPECT_FALSE(find(files, "free.jpg")->is_protected);
  EXPECT_TRUE(find(files, "locked.jpg")->is_protected);
  EXPECT_TRUE(find(files, "tagged.jpg")->is_protected);
  // This is 2021-01-01 00:00:00 in UTC: the camera's date is taken as it stands, without the local
  // time zone.
  EXPECT_EQ(find(files, "free.jpg")->capture_at, 1609459200);
  EXPECT_EQ(find(files, "free.jpg")->file_size, fs::file_size(dir / "free.jpg"));
}

TEST(FolderScan, ProgressOnlyFromThirtyTwoFiles) {
  struct Case {
    int files;
    std::vector<std::uint64_t> reads;
  };
  // Reads are reported at each multiple of 32 and at the end, so 100 files give 32, 64, 96 and
  // 100, while 31 files give none. The empty list for 450 is not compared; that case is checked by
  // count below.
  for (const Case& c :
       {Case{31, {}}, Case{32, {32}}, Case{100, {32, 64, 96, 100}}, Case{450, {}}}) {
    TempDir dir;
    for (int i = 0; i < c.files; ++i)
      touch(dir / ("p" + std::to_string(i) + ".jpg"));
    std::mutex m;
    std::vector<browse::ScanProgress> seen;
    auto files = browse::scan_folder(dir.path(), false, [&](const browse::ScanProgress& p) {
      std::lock_guard lock(m);
      seen.push_back(p);
    });
    ASSERT_EQ(files.size(), std::size_t(c.files));
    std::vector<std::uint64_t> walks, reads;
    for (const auto& p : seen) {
      if (p.phase == "walk") {
        walks.push_back(p.done);
        // The total is unknown while walking and is sent as 0. Only the last walk report, where
        // done equals the number of files, carries it.
        EXPECT_EQ(p.total, p.done == std::uint64_t(c.files) ? p.done : 0u);
      } else {
        reads.push_back(p.done);
        EXPECT_EQ(p.total, std::uint64_t(c.files));
      }
    }
    ASSERT_FALSE(walks.empty());
    EXPECT_EQ(walks.back(), std::uint64_t(c.files));
    if (c.files == 450) {
      EXPECT_EQ(walks, (std::vector<std::uint64_t>{200, 400, 450}));
      // 450 holds 14 full steps of 32, the last at 448, and the final report makes 15.
      EXPECT_EQ(reads.size(), 15u); // 32 ... 448, and 450
      continue;
    }
    // Workers can deliver their reports out of order, so only the set of values is compared.
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(reads, c.reads) << c.files;
  }
}

TEST(FolderScan, WorkerCounts) {
  TempDir dir;
  // Folders directly below media/ann now count as removable volumes. None of these paths is
  // created, so the worker count is worked out from the path alone.
  platform::ScopedVolumeOverride volumes(
      {.removable_parents = {dir / "media" / "ann"}, .uuid_links_dir = dir / "none"});
  const fs::path card = dir / "media" / "ann" / "NIKON" / "DCIM";
  EXPECT_EQ(browse::scan_worker_count(card, 500, 8), 16u);
  // Twice the core count would be 4 here, but a card gets at least 8 workers. Five cores give 10
  // and eight give 16.
  EXPECT_EQ(browse::scan_worker_count(card, 500, 2), 8u);
  EXPECT_EQ(browse::scan_worker_count(card, 500, 5), 10u);
  EXPECT_EQ(browse::scan_worker_count(dir / "Pictures", 500, 8), 6u);
  EXPECT_EQ(browse::scan_worker_count(dir / "Pictures", 500, 1), 2u);
  // Three files need no more than three workers.
  EXPECT_EQ(browse::scan_worker_count(dir / "Pictures", 3, 8), 3u);
  // The parent of the mount points is not itself a removable volume, so it gets the ordinary
  // count.
  EXPECT_EQ(browse::scan_worker_count(dir / "media" / "ann", 500, 8), 6u);
}

TEST(FolderScan, AFailingFactsReadFailsTheScanAfterTheWorkersStop) {
  TempDir dir;
  for (int i = 0; i < 40; ++i)
    touch(dir / ("p" + std::to_string(i) + ".jpg"));
  // Atomic because several workers call the reader at once. The lambda refers to this local
  // variable, so no worker may still run after the scan returns or throws.
  std::atomic<int> reads{0};
  auto reader = [&](const fs::path& p, ScanKind, std::string_view, std::uint64_t,
                    std::optional<std::int64_t>) {
    ++reads;
    if (p.filename() == "p17.jpg") throw std::runtime_error("facts read crashed");
    return browse::FileFacts{};
  };
  // An exception that leaves a thread's function ends the process, so the scan has to carry it
  // over to the calling thread. Catching it by hand lets the test compare the message too.
  try {
    browse::scan_folder(dir.path(), false, {}, reader);
    ADD_FAILURE() << "the scan answered";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "facts read crashed");
  }
  // Few files are read on the calling thread, where the failure passes the same way.
  EXPECT_THROW(browse::scan_folder(dir / "p17.jpg", false, {}, reader), std::runtime_error);
}

} // namespace
} // namespace lumora::scan_test
