#include "processing/ingest_copy.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "temp_home.hpp"

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempDir;

std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull ^ size;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The copy goes in chunks of several MiB, each handed to the disk as it is
// written: every byte must land once, in order, after what the target holds.
TEST(CopyContents, EveryByteArrivesAfterTheTargetsOwnFromAFileOrAPipe) {
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  const std::size_t sizes[] = {0, 1, kMiB - 1, kMiB + 1, 8 * kMiB, 8 * kMiB + 1, 17 * kMiB + 3};
  const std::string heads[] = {"", "head"};
  TempDir dir;
  for (const std::size_t size : sizes) {
    const std::string bytes = noise(size);
    const fs::path source = dir / "source.CR3";
    std::ofstream(source, std::ios::binary) << bytes;
    for (const std::string& head : heads) {
      for (const bool piped : {false, true}) {
        const fs::path target = dir / "target.CR3";
        fs::remove(target);
        UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(out);
        ASSERT_TRUE(write_all(out.get(), head));
        if (piped) {
          // A pipe cannot be copied in the kernel: the read/write loop takes it.
          int ends[2];
          ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
          UniqueFd read_end(ends[0]);
          std::thread writer([&, w = UniqueFd(ends[1])] { (void)write_all(w.get(), bytes); });
          copy_file_contents(read_end.get(), out.get(), "pipe", target);
          writer.join();
        } else {
          UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
          ASSERT_TRUE(in);
          copy_file_contents(in.get(), out.get(), source, target);
        }
        ASSERT_EQ(::fsync(out.get()), 0);
        out.reset();
        const std::string got = get(target);
        EXPECT_EQ(got.size(), head.size() + size) << size << (piped ? " piped" : " file");
        EXPECT_TRUE(got == head + bytes)
            << size << (piped ? " piped" : " file") << " head '" << head << "'";
      }
    }
  }
}

// The next file's head is read ahead while the one before is synced: a path
// the page names that is no regular file must not hold the run.
TEST(CopyContents, PrefetchLeavesAnythingButAFileAlone) {
  TempDir dir;
  const fs::path fifo = dir / "pipe.JPG";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir / "folder.JPG");
  std::ofstream(dir / "IMG_1.JPG", std::ios::binary) << "jpeg bytes";
  for (const char* name : {"pipe.JPG", "folder.JPG", "gone.JPG", "IMG_1.JPG"})
    prefetch_file(dir / name);
  EXPECT_EQ(get(dir / "IMG_1.JPG"), "jpeg bytes");
}

} // namespace
} // namespace lumora::processing
