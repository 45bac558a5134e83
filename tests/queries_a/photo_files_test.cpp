/*
 * Checks how photo files are classified by name and how their quick hash is built, using real
 * files in a temporary directory. The hash is compared with a separate implementation written
 * here, so a change to the format or the sampling shows up as a mismatch. The failure test creates
 * file system objects that stop the hash at different steps and checks both the step's name and
 * the system error.
 */
#include "db/photo_files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace lumora::db {
namespace {

using lumora::testing::TempDir;
using lumora::testing::write_file;

TEST(PhotoFileClass, ByTheTextAfterTheLastDot) {
  struct Case {
    const char *name;
    PhotoFileClass expected;
  };
  // With no dot the whole name counts as the extension, so "jpg" is a photo and "README" is not.
  // Folders are not split off first: "folder.d/photo" yields "d/photo", which matches nothing.
  const Case cases[] = {
      {"IMG_0001.CR2", PhotoFileClass::Raw},
      {"/media/user/CARD/DCIM/A.cr2", PhotoFileClass::Raw},
      {"x.3fr", PhotoFileClass::Raw},
      {"x.SRF", PhotoFileClass::Raw},
      {"photo.JPEG", PhotoFileClass::Standard},
      {"scan.jfif", PhotoFileClass::Standard},
      {"layers.PsB", PhotoFileClass::Standard},
      {".jpg", PhotoFileClass::Standard},
      {"jpg", PhotoFileClass::Standard},
      {"notes.txt", PhotoFileClass::Other},
      {"README", PhotoFileClass::Other},
      {"archive.tar.gz", PhotoFileClass::Other},
      {"photo.", PhotoFileClass::Other},
      {"folder.d/photo", PhotoFileClass::Other},
      {"photo.jpg.xmp", PhotoFileClass::Other},
      {"", PhotoFileClass::Other},
      {"caf\xc3\x89.JPG", PhotoFileClass::Standard},
      {"x.J\xc3\x89G", PhotoFileClass::Other}, // only ASCII letters fold
  };
  for (const Case &c : cases)
    EXPECT_EQ(photo_file_class(c.name), c.expected) << c.name;
  // The numeric values are part of the contract, so reordering the enumerators has to fail here.
  EXPECT_EQ(static_cast<int>(PhotoFileClass::Standard), 0);
  EXPECT_EQ(static_cast<int>(PhotoFileClass::Raw), 1);
  EXPECT_EQ(static_cast<int>(PhotoFileClass::Other), 2);
}

// The hash written out independently: FNV-1a 64 of the sample, folded with the size.
std::string expected_hash(const std::string &sample, std::uint64_t size) {
  // Arithmetic is modulo 2^64, as the hash requires. The loop reads unsigned char because a
  // negative char would set the upper bits of h. For an empty file the loop does nothing, and the
  // result is this start value times the prime, followed by "-0".
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : sample) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}-{:x}", (size ^ h) * 0x100000001b3ULL, size);
}

// Repeatable bytes from 0 to 250, starting 7, 138, 18 for seed 1. The values above 127 exercise
// the unsigned handling of bytes.
std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  return s;
}

TEST(FileQuickHash, SamplesTheFirst64KiBAndTheSize) {
  TempDir dir;
  write_file(dir / "empty", "");
  EXPECT_EQ(file_quick_hash(dir / "empty"), "af63bd4c8601b7df-0");
  write_file(dir / "ten", "0123456789");
  // The hash part is padded to 16 digits, so the dash is always at index 16; the size follows in
  // hex, 10 being "a".
  EXPECT_EQ(file_quick_hash(dir / "ten").substr(16), "-a");

  // Sizes just below, at and just above the sample length catch an off-by-one in the read.
  for (std::size_t size : {std::size_t{10}, kQuickHashSample - 1, kQuickHashSample,
                           kQuickHashSample + 1, std::size_t{100000}}) {
    std::string data = pattern(size);
    write_file(dir / "f", data);
    EXPECT_EQ(file_quick_hash(dir / "f"),
              expected_hash(data.substr(0, std::min(size, kQuickHashSample)), size))
        << size;
  }

  // Bytes after the sample do not count; the size does.
  std::string a = pattern(100000), b = a;
  // This index is the first byte outside the sample; the last byte is changed as well.
  b[kQuickHashSample] ^= 1;
  b.back() ^= 1;
  write_file(dir / "a", a);
  write_file(dir / "b", b);
  EXPECT_EQ(file_quick_hash(dir / "a"), file_quick_hash(dir / "b"));
  write_file(dir / "c", a.substr(0, 99999));
  EXPECT_NE(file_quick_hash(dir / "a"), file_quick_hash(dir / "c"));

  // A symbolic link hashes as its target.
  std::filesystem::create_symlink(dir / "a", dir / "link");
  EXPECT_EQ(file_quick_hash(dir / "link"), file_quick_hash(dir / "a"));
}

TEST(FileQuickHash, FailsWithTheStepAndTheSystemsCause) {
  TempDir dir;
  // A socket can be stat'ed but not opened; a folder or a device is no photo.
  auto socket_path = dir / "sock";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  // Binding is what creates the socket's entry in the file system.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  std::filesystem::create_directory(dir / "folder");
  // A FIFO among the photos is refused at once, never waited on for a writer.
  auto fifo = dir / "fifo.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opens as a regular file and fails to read for root too.
  auto unreadable = dir / "unreadable.jpg";
  // Reading starts at address 0 of the process, which is not mapped, so the read fails with EIO.
  std::filesystem::create_symlink("/proc/self/mem", unreadable);

  struct Case {
    std::filesystem::path path;
    const char *step;
    int errno_value;
  };
  // The missing file fails at stat; the others pass it. Anything that is not a regular file is
  // reported under "open", before any data is read.
  const Case cases[] = {
      {dir / "missing.jpg", "stat", ENOENT}, {socket_path, "open", ENXIO},
      {dir / "folder", "open", EISDIR},      {fifo, "open", EINVAL},
      {"/dev/zero", "open", EINVAL},         {unreadable, "read", EIO},
  };
  for (const Case &c : cases) {
    try {
      file_quick_hash(c.path);
      // ADD_FAILURE records the problem without leaving the loop, so the remaining cases still
      // run.
      ADD_FAILURE() << c.path << " hashed";
    } catch (const FileHashError &e) {
      EXPECT_STREQ(e.what(), c.step);
      EXPECT_EQ(e.cause().value(), c.errno_value) << c.step << ": " << e.cause().message();
    }
  }
  ::close(sock);
}

} // namespace
} // namespace lumora::db
