// The batched reads against the real ExifTool, on photos made here.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "exif/batch_read.hpp"
#include "log_capture.hpp"
#include "read_support.hpp"
#include "temp_home.hpp"
#include "write_support.hpp"

namespace lumora::exif {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempDir;
using lumora::testing::TempHome;
using testing::tag_files;
using testing::write_tagged_jpeg;

const std::vector<std::string> kTitle = {"XMP-dc:Title"};

std::string title_of(const TagRecord& r) {
  auto it = r.fields.find("XMP-dc:Title");
  return it == r.fields.end() ? std::string("<none>") : it->second;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. Members are
// built in the order they are declared: home is in place before exiftool() is asked for the
// program.
class BatchRead : public ::testing::Test {
protected:
  TempHome home; // the configuration file lands in its private folder
  TempDir dir;
  const fs::path program = testing::exiftool();
};

TEST_F(BatchRead, EmptyPathsOrTagsStartNothing) {
  ReadOptions options;
  std::size_t runs = 0;
  options.on_run = [&](std::size_t) { ++runs; };
  // Nothing can be started from this path. A call that tried to would throw ReadError, as the next
  // test shows, so an attempt cannot pass unnoticed.
  const fs::path missing = "/nonexistent/exiftool";
  EXPECT_TRUE(run_chunks_parallel(missing, {}, kTitle, options).empty());
  // With paths but no tags the caller still gets one record for each path, with its path set and
  // no fields, so indexing the result by request stays valid.
  auto records = run_chunks_parallel(missing, {"/a.jpg", "/b.jpg"}, {}, options);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].path, "/b.jpg");
  EXPECT_TRUE(records[0].fields.empty());
  EXPECT_EQ(runs, 0u);
}

TEST_F(BatchRead, AProgramThatCannotStartIsNamed) {
  write_tagged_jpeg(dir / "a.jpg", {});
  try {
    // A program that cannot start fails the whole call with an exception; it is not turned into an
    // error on each record.
    run_chunks_parallel("/nonexistent/exiftool", {(dir / "a.jpg").native()}, kTitle);
    FAIL() << "read without a program";
  } catch (const ReadError& e) {
    EXPECT_STREQ(e.what(), "spawning exiftool read");
  }
}

TEST_F(BatchRead, ListsJoinAndEveryRecordKeepsItsRequestedPath) {
  // Assigning a list tag twice in one command stores two items. The read has to give them back as
  // one string, "Alpha, Beta".
  write_tagged_jpeg(dir / "k.jpg",
                    {"-XMP-dc:Subject=Alpha", "-XMP-dc:Subject=Beta", "-XMP-dc:Title=Kicked off"});
  const fs::path cwd = fs::current_path();
  // The relative "k.jpg" resolves only while the test folder is the working directory. The old
  // directory is restored before the first assertion, because a failing ASSERT returns at once and
  // would leave later tests in a folder that gets deleted.
  fs::current_path(dir.path());
  // The same file by a relative and an absolute path, and a file that is not there.
  // Also a folder and an empty path, which ExifTool would read file by file.
  fs::create_directory(dir / "folder");
  // The copy gives the folder something to find. With an empty folder, a record without fields
  // would not show that the folder itself was refused.
  fs::copy_file(dir / "k.jpg", dir / "folder" / "k.jpg");
  const std::vector<std::string> paths = {"k.jpg", (dir / "k.jpg").native(),
                                          (dir / "gone.jpg").native(), (dir / "folder").native(),
                                          ""};
  auto records = run_chunks_parallel(program, paths, {"XMP-dc:Subject", "XMP-dc:Title"});
  fs::current_path(cwd);
  ASSERT_EQ(records.size(), 5u);
  // One file asked for under two spellings gives two full records, each with the spelling of its
  // own request.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].path, paths[i]);
    EXPECT_EQ(records[i].fields.at("XMP-dc:Subject"), "Alpha, Beta");
    EXPECT_EQ(title_of(records[i]), "Kicked off");
    EXPECT_FALSE(records[i].error);
  }
  // The missing file, the folder and the empty path keep their places in the result but are not
  // marked as reported, so a caller can tell them from a file that was read and had no such tags.
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(records[i].path, paths[i]);
    EXPECT_FALSE(records[i].reported) << i;
    EXPECT_TRUE(records[i].fields.empty()) << i;
  }
}

// ExifTool prints each byte of a name that is not UTF-8 as "?"; a same-named
// file elsewhere must not lend its metadata, and two files it prints alike get none.
TEST_F(BatchRead, NamesThatAreNotUtf8MatchTheirOwnFileOnly) {
  // The byte 0xff never occurs in UTF-8, so the path of p.jpg in here is printed with "a?" as its
  // folder, which is exactly the real name of the lookalike folder.
  const fs::path odd = dir / std::string("a\xff");
  const fs::path plain = dir / "b";
  const fs::path lookalike = dir / "a?";
  for (const auto& d : {odd, plain, lookalike})
    fs::create_directory(d);
  write_tagged_jpeg(odd / "p.jpg", {"-XMP-dc:Title=odd"});
  write_tagged_jpeg(plain / "p.jpg", {"-XMP-dc:Title=plain"});
  write_tagged_jpeg(lookalike / "p.jpg", {"-XMP-dc:Title=lookalike"});
  // The bytes e2 82 begin a three-byte character that the "x" cuts short. Each stray byte becomes
  // its own "?", so two are expected, not one.
  EXPECT_EQ(exiftool_printed_name("/x/c\xe2\x82x.jpg"), "/x/c??x.jpg");

  // Only one requested path prints as "a?/p.jpg" here, so the match is clear and the odd file gets
  // its own title, although the lookalike exists on disk.
  auto records =
      run_chunks_parallel(program, {(odd / "p.jpg").native(), (plain / "p.jpg").native()}, kTitle);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(title_of(records[0]), "odd");
  EXPECT_EQ(title_of(records[1]), "plain");

  // With the lookalike requested too, two paths print the same and neither answer can be assigned.
  // Both stay without fields, while the plain file in the same batch is unaffected.
  records = run_chunks_parallel(
      program,
      {(odd / "p.jpg").native(), (lookalike / "p.jpg").native(), (plain / "p.jpg").native()},
      kTitle);
  EXPECT_EQ(title_of(records[0]), "<none>");
  EXPECT_EQ(title_of(records[1]), "<none>");
  EXPECT_EQ(title_of(records[2]), "plain");
}

TEST_F(BatchRead, AnEmptyFileFailsAloneAndIsCounted) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    const fs::path p = dir / fmt::format("f{}.jpg", i);
    write_tagged_jpeg(p, {"-XMP-dc:Title=ok"});
    paths.push_back(p.native());
  }
  lumora::testing::write_file(dir / "empty.jpg", "");
  // Inserted at index 2, the empty file has two good files on each side. Records 0, 1, 3 and 4
  // would show the wrong result if its failure shifted or stopped the rest.
  paths.insert(paths.begin() + 2, (dir / "empty.jpg").native());
  lumora::testing::LogCapture log;
  auto records = run_chunks_parallel(program, paths, kTitle);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[2].error, "File is empty");
  EXPECT_TRUE(records[2].fields.empty()) << "the error is no field of the caller's";
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    EXPECT_EQ(title_of(records[i]), "ok");
    EXPECT_FALSE(records[i].error);
  }
  EXPECT_TRUE(log.contains("exiftool read: 1 of 5 paths failed, using the rest")) << log.text();
}

TEST_F(BatchRead, AFifoIsPassedOverAndTheRunnerStaysUsable) {
  const fs::path a = dir / "a.jpg", b = dir / "b.jpg", fifo = dir / "fifo.jpg";
  write_tagged_jpeg(a, {"-XMP-dc:Title=ok"});
  write_tagged_jpeg(b, {"-XMP-dc:Title=ok"});
  // Opening a FIFO for reading normally waits until something opens it for writing, which nothing
  // does here. A read that passed it on would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The second round repeats the same batch, to show that the first left nothing stuck behind it.
  for (int round = 0; round < 2; ++round) {
    auto records = run_chunks_parallel(program, {a.native(), fifo.native(), b.native()}, kTitle);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(title_of(records[0]), "ok");
    EXPECT_TRUE(records[1].fields.empty());
    EXPECT_EQ(title_of(records[2]), "ok") << "round " << round;
  }
}

TEST_F(BatchRead, ChunksFollowTheWorkersAndKeepRequestOrder) {
  const fs::path sub = dir / "many";
  fs::create_directory(sub);
  write_tagged_jpeg(sub / "seed.jpg", {});
  std::vector<std::string> paths;
  for (int i = 0; i < 150; ++i) {
    const fs::path p = sub / fmt::format("p{:03}.jpg", i);
    fs::copy_file(sub / "seed.jpg", p);
    paths.push_back(p.native());
  }
  fs::remove(sub / "seed.jpg");
  // "<FileName" copies each file's own name into its title, so one command gives 150 different
  // titles that can be checked against the paths.
  tag_files({sub}, {"-XMP-dc:Title<FileName"});
  // The fixed seed repeats the same shuffle. Out of name order, the request order cannot be
  // mistaken for the order of a folder listing.
  std::shuffle(paths.begin(), paths.end(), std::mt19937(7));

  struct Case {
    std::size_t workers;
    std::vector<std::size_t> runs;
  };
  // One worker takes all 150 paths in one run. Four workers make two runs, of 100 and 50, so the
  // number of runs is not simply the number of workers.
  for (const Case& c : {Case{1, {150}}, Case{4, {50, 100}}}) {
    std::mutex mutex;
    std::vector<std::size_t> runs;
    ReadOptions options;
    options.workers = c.workers;
    options.on_run = [&](std::size_t n) {
      // With several workers the callback may be called from more than one thread, so the lock
      // guards the vector. The runs may also finish in either order, which is why the sizes are
      // sorted before they are compared.
      std::lock_guard lock(mutex);
      runs.push_back(n);
    };
    auto records = run_chunks_parallel(program, paths, kTitle, options);
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, c.runs) << c.workers << " workers";
    ASSERT_EQ(records.size(), paths.size());
    // Path and title are checked at the same index: a chunk put back in the wrong place would
    // break the first, and metadata given to the wrong file the second.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(records[i].path, paths[i]);
      EXPECT_EQ(title_of(records[i]), fs::path(paths[i]).filename().native());
    }
  }
}

TEST_F(BatchRead, ARawWithASidecarIsReadThroughIt) {
  // The raw file is plain text and holds no metadata, so a title can come only from r.xmp. The
  // record still has to name the raw file, not the sidecar.
  lumora::testing::write_file(dir / "r.cr2", "not a real raw file");
  testing::write_title_sidecar(dir / "r.xmp", "From the sidecar");
  const std::string raw = (dir / "r.cr2").native();
  ReadOptions options;
  options.use_sidecar = true;
  auto records = run_chunks_parallel(program, {raw}, kTitle, options);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, raw);
  EXPECT_EQ(title_of(records[0]), "From the sidecar");
  options.use_sidecar = false;
  EXPECT_EQ(title_of(run_chunks_parallel(program, {raw}, kTitle, options)[0]), "<none>");
}

// A line break together with "$" cannot go down the persistent process's
// argument stream; such a file is read on a command line of its own.
TEST_F(BatchRead, ANameThePersistentProcessCannotTakeIsReadAlone) {
  const fs::path awkward = dir / "line\nbreak $HOME.jpg";
  write_tagged_jpeg(awkward, {"-XMP-dc:Title=awkward"});
  write_tagged_jpeg(dir / "plain.jpg", {"-XMP-dc:Title=plain"});
  std::vector<std::size_t> runs;
  ReadOptions options;
  options.on_run = [&](std::size_t n) { runs.push_back(n); };
  auto records = run_chunks_parallel(program, {awkward.native(), (dir / "plain.jpg").native()},
                                     kTitle, options);
  EXPECT_EQ(title_of(records[0]), "awkward");
  EXPECT_EQ(title_of(records[1]), "plain");
  // Two runs of one path each show the batch was split; a shared run would be recorded as a single
  // 2.
  EXPECT_EQ(runs, (std::vector<std::size_t>{1, 1}));
}

TEST_F(BatchRead, FastReadsGiveTheOrdinaryAnswer) {
  write_tagged_jpeg(dir / "f.jpg", {"-XMP-dc:Title=fast"});
  ReadOptions options;
  options.fast = true;
  auto records = run_chunks_parallel(program, {(dir / "f.jpg").native()},
                                     {"XMP-dc:Title", "ExifIFD:DateTimeOriginal"}, options);
  EXPECT_EQ(title_of(records[0]), "fast");
  EXPECT_EQ(records[0].fields.at("ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");

  // The caller's own options reach ExifTool: "-d" reformats the date.
  options.fast = false;
  options.extra_args = {"-d", "%Y"};
  records = run_chunks_parallel(program, {(dir / "f.jpg").native()}, {"ExifIFD:DateTimeOriginal"},
                                options);
  EXPECT_EQ(records[0].fields.at("ExifIFD:DateTimeOriginal"), "2024");

  struct Case {
    std::vector<std::string> tags;
    bool fast;
  };
  // Tags in exact groups such as XMP-dc, GPS or IFD0 allow a fast read. A bare XMP group, an empty
  // name after "XMP-", a space in the tag and the File group do not. Composite:DateTimeOriginal is
  // refused alone but accepted when ExifIFD:DateTimeOriginal is requested with it.
  for (const Case& c : std::vector<Case>{
           {{"XMP-dc:Title", "GPS:GPSLatitude", "IFD0:Make"}, true},
           {{"XMP:Title"}, false},
           {{"XMP-:Title"}, false},
           {{"XMP-dc:Title Two"}, false},
           {{"File:FileSize"}, false},
           {{"Composite:DateTimeOriginal"}, false},
           {{"Composite:DateTimeOriginal", "ExifIFD:DateTimeOriginal"}, true},
       }) {
    EXPECT_EQ(tags_allow_fast_read(c.tags), c.fast) << c.tags.front();
  }
}

} // namespace
} // namespace lumora::exif
