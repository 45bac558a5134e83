// Local saved copies: names, numbering, the full-disk stop, and no half-made
// copy under a final name.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "ftp/send/local_copy.hpp"
#include "odd_paths.hpp"
#include "temp_home.hpp"

namespace lumora::ftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The view borrows text's bytes and copies nothing, so text must outlive it. A temporary passed
// straight into local_copy_save is enough, because it lives until the whole call expression ends.
std::span<const std::uint8_t> copy_bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Sorted, because directory_iterator gives no fixed order. It throws when the folder is missing,
// so an empty result also proves that the folder exists. Left-over temporary files would be listed
// too.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Holds state.lock for the one call; tests that already hold it call local_copy_save directly. The
// size passed is the body's own, so the check for a changed source finds nothing to object to
// here.
LocalCopyResult save_text(LocalCopyState& state, const std::string& name, const std::string& body) {
  std::lock_guard lock(state.lock);
  return local_copy_save(state, name, CopyContent::of_bytes(copy_bytes_of(body)), body.size());
}

constexpr year_month_day kJune1{year(2025), month(6), day(1)};

TEST(LocalCopy, FolderForASend) {
  struct Case {
    std::string configured;
    bool dated;
    std::string destination;
    std::string folder;
  };
  // Without dating the destination plays no part. With it, ":" becomes "_", and a destination that
  // is empty, "untitled" or only blanks and dots adds nothing after the date. The limit of 40
  // counts characters, not bytes: the Icelandic name has 39 characters in 47 bytes and stays
  // whole.
  const std::vector<Case> cases = {
      {"/home/ann/Copies", false, "Club", "/home/ann/Copies"},
      {"  /home/ann/Copies ", true, "Club: Finals",
       "/home/ann/Copies/send-2025-06-01 Club_ Finals"},
      {"/c", true, " . . ", "/c/send-2025-06-01"},
      {"/c", true, "untitled", "/c/send-2025-06-01"},
      {"/c", true, "", "/c/send-2025-06-01"},
      // Cut at 40 characters (the 40th is a blank), then trimmed again.
      {"/c", true, "Regional Championships Day Two Finals 2 Extra",
       "/c/send-2025-06-01 Regional Championships Day Two Finals 2"},
      {"/c", true, "Ævintýri á Íslandi — úrslit og verðlaun",
       "/c/send-2025-06-01 Ævintýri á Íslandi — úrslit og verðlaun"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(local_copy_folder_for_send(c.configured, c.dated, kJune1, c.destination).string(),
              c.folder)
        << c.destination;
}

TEST(LocalCopy, RelativeFolderIsRefusedAndNothingIsMade) {
  TempDir dir;
  const fs::path before = fs::current_path();
  // From here a relative path would resolve inside dir, so a folder made by mistake shows up in
  // the is_empty check below. The working directory belongs to the whole process, which is why it
  // is put back afterwards.
  fs::current_path(dir.path());
  try {
    (void)local_copy_start(local_copy_folder_for_send("photos/out", false, kJune1, "Club"));
    ADD_FAILURE() << "accepted";
  } catch (const LocalCopyFolderError& e) {
    EXPECT_STREQ(e.what(), "the folder for saved copies (photos/out) is not a full folder path "
                           "\u2014 choose it again in Settings");
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LocalCopy, SafeNames) {
  // With ".jpg" this makes 250 bytes, 50 over the limit. The extension survives, so the stem gives
  // way: 196 letters plus 4 bytes are 200.
  const std::string stem250(246, 'a');
  std::string e_acute;
  for (int i = 0; i < 120; ++i)
    e_acute += "\u00e9";
  // Device names are matched against the part before the first dot, whatever their case, and only
  // as a whole: "Lpt9.tar.gz" is caught, "COM10.jpg" and "CONSOLE.jpg" are not. U+0085 is a
  // control character and is replaced, while the no-break space U+00A0 stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CON.jpg", "_CON.jpg"},
      {"con", "_con"},
      {"Lpt9.tar.gz", "_Lpt9.tar.gz"},
      {"COM10.jpg", "COM10.jpg"},
      {"CONSOLE.jpg", "CONSOLE.jpg"},
      {".hidden", "hidden"},
      {"a?b", "a_b"},
      {"a:b*c<d>e|f\"g\\h/i", "a_b_c_d_e_f_g_h_i"},
      {"tab\there\x7f", "tab_here_"},
      {"next\u0085line\u00a0ok", "next_line\u00a0ok"},
      {"  name. . .", "name"},
      {"...", "untitled"},
      {"", "untitled"},
      {stem250 + ".jpg", std::string(196, 'a') + ".jpg"},
      // Cut by whole characters: 98 two-byte letters and ".jpg" make 200 bytes.
      {e_acute + ".jpg", e_acute.substr(0, 196) + ".jpg"},
      // An extension of 13 bytes or more is not kept apart.
      {stem250 + ".thirteenbytes", (stem250 + ".thirteenbytes").substr(0, 200)},
  };
  for (const auto& [in, out] : cases) {
    const std::string safe = local_copy_safe_name(in);
    EXPECT_EQ(safe, out) << in;
    EXPECT_LE(safe.size(), 200u);
    EXPECT_TRUE(is_valid_utf8(safe));
  }
}

TEST(LocalCopy, NumbersPastNamesTakenInTheSendAndOnDisk) {
  TempDir dir;
  auto state = local_copy_start(dir / "copies");
  fs::create_directories(dir / "copies");
  write_file(dir / "copies" / "IMG_0001-3.jpg", "left by an earlier send");
  EXPECT_EQ(save_text(*state, "IMG_0001.jpg", "one").path, dir / "copies" / "IMG_0001.jpg");
  EXPECT_EQ(save_text(*state, "IMG_0001.jpg", "two").path, dir / "copies" / "IMG_0001-2.jpg");
  // "-2" was used by this send and "-3" is on the disk, so the search goes on to "-4".
  EXPECT_EQ(save_text(*state, "IMG_0001.jpg", "three").path, dir / "copies" / "IMG_0001-4.jpg");
  EXPECT_EQ(save_text(*state, "README", "r").path, dir / "copies" / "README");
  EXPECT_EQ(save_text(*state, "README", "r2").path, dir / "copies" / "README-2");
  EXPECT_EQ(read_file(dir / "copies" / "IMG_0001-4.jpg"), "three");
  EXPECT_EQ(read_file(dir / "copies" / "IMG_0001-3.jpg"), "left by an earlier send");
  EXPECT_EQ(state->saved, 5u);
  EXPECT_EQ(local_copy_summary(state.get()).local_copy_dir, (dir / "copies").string());
  EXPECT_FALSE(local_copy_summary(state.get()).local_copy_error);
}

TEST(LocalCopy, AFullDiskStopsTheRestOfTheSend) {
  TempDir dir;
  auto state = local_copy_start(dir / "copies");
  std::uint64_t free = 10'000'000'000;
  state->free_space = [&](const fs::path&) { return std::optional<std::uint64_t>(free); };
  EXPECT_TRUE(save_text(*state, "first.jpg", "fits").ok);

  // 100 MiB free and a 50 MB copy: under the 64 MiB kept free beyond it.
  free = 100ull << 20;
  std::lock_guard lock(state->lock);
  const std::string photo = (dir / "photo.jpg").string();
  write_file(photo, "small stand-in");
  // 104,857,600 bytes free less 50,000,000 leaves 54,857,600, short of the 67,108,864 to be kept.
  // The size handed in decides this, not the length of the file, which is only a few bytes.
  const LocalCopyResult refused =
      local_copy_save(*state, "second.jpg", CopyContent::of_file(photo), 50'000'000);
  const std::string full =
      "the disk holding " + (dir / "copies").string() + " is full (100.0 MB free)";
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.disk_full);
  EXPECT_EQ(refused.message, full);
  EXPECT_TRUE(state->disk_full);
  EXPECT_EQ(state->free_bytes, 100ull << 20);

  free = 10'000'000'000; // even with room again, the send has stopped copying
  const LocalCopyResult later =
      local_copy_save(*state, "third.jpg", CopyContent::of_bytes(copy_bytes_of("x")), 1);
  // The answer repeats the first refusal, including the 100.0 MB measured then, although the probe
  // would now report far more.
  EXPECT_EQ(later.message, "not saved: " + full);
  EXPECT_TRUE(later.disk_full);
  EXPECT_EQ(names_in(dir / "copies"), std::vector<std::string>{"first.jpg"});
  EXPECT_EQ(local_copy_summary(state.get()).local_copy_error,
            "Saved 1 of 3 copies, then stopped: " + full + ". The files were all sent.");
}

TEST(LocalCopy, ASourceThatChangedLeavesNoCopy) {
  TempDir dir;
  auto state = local_copy_start(dir / "copies");
  write_file(dir / "photo.jpg", "0123456789");
  {
    std::lock_guard lock(state->lock);
    // 12 bytes are claimed as sent but the file holds 10, so the copy does not match and may not
    // stay.
    const LocalCopyResult changed =
        local_copy_save(*state, "photo.jpg", CopyContent::of_file(dir / "photo.jpg"), 12);
    EXPECT_EQ(changed.message,
              "the file changed while it was being sent (uploaded 12 bytes, copy is 10)");
    EXPECT_FALSE(changed.disk_full);
    EXPECT_TRUE(names_in(dir / "copies").empty());
    // Not a stop: the next copy is saved, under the name the failed one gave back.
    const LocalCopyResult next =
        local_copy_save(*state, "photo.jpg", CopyContent::of_file(dir / "photo.jpg"), 10);
    ASSERT_TRUE(next.ok) << next.message;
    EXPECT_EQ(read_file(next.path), "0123456789");
  }
  // A failure that stops nothing is worded as the number of failed copies; a stop is worded as the
  // number saved.
  EXPECT_EQ(local_copy_summary(state.get()).local_copy_error,
            "1 of 2 copies couldn't be saved: the file changed while it was being sent (uploaded "
            "12 bytes, copy is 10). The files were all sent.");
}

TEST(LocalCopy, AFailedWriteLeavesNoPartialFile) {
  struct Case {
    const char* name;
    int error;
    std::string message; // "{folder}" stands for the copy folder
    bool stops;
  };
  // Of these errors, the two that mean no room, ENOSPC and EDQUOT, end copying for the rest of the
  // send. After EIO the next copy would still be tried.
  const std::vector<Case> cases = {
      {"I/O error", EIO, "couldn't write the copy: Input/output error", false},
      {"no space", ENOSPC, "the disk holding {folder} is full (2 KB free)", true},
      {"over quota", EDQUOT, "the disk holding {folder} is full (2 KB free)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto state = local_copy_start(dir / "copies");
    int probes = 0;
    // Unknown before the write (so it is tried), 2 KiB once it has failed.
    state->free_space = [&](const fs::path&) {
      return ++probes == 1 ? std::nullopt : std::optional<std::uint64_t>(2048);
    };
    state->writer = [&](const fs::path& temp, std::span<const std::uint8_t> bytes) {
      // Half of the 24 bytes reach the temporary file before the error is returned, so there is
      // something to clean up.
      write_file(temp, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size() / 2));
      return std::error_code(c.error, std::generic_category());
    };
    const LocalCopyResult result = save_text(*state, "frame.jpg", "the whole rendered frame");
    std::string message = c.message;
    if (const auto at = message.find("{folder}"); at != std::string::npos)
      message.replace(at, 8, (dir / "copies").string());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, message);
    EXPECT_EQ(result.disk_full, c.stops);
    EXPECT_EQ(state->stop_reason.has_value(), c.stops);
    EXPECT_TRUE(names_in(dir / "copies").empty()) << "a partial or reserved file was left";
  }
}

TEST(LocalCopy, FolderThatCannotBeMadeStopsCopies) {
  TempDir dir;
  // A regular file where a parent folder is needed makes the creation fail whatever rights the
  // test runs with.
  write_file(dir / "file", "in the way");
  // Starting does not fail here; the trouble shows up with the first copy.
  auto state = local_copy_start(dir / "file" / "copies");
  const LocalCopyResult result = save_text(*state, "a.jpg", "x");
  EXPECT_EQ(result.message.rfind(
                "couldn't create the folder " + (dir / "file/copies").string() + ": ", 0),
            0u)
      << result.message;
  EXPECT_TRUE(state->stop_reason);
  EXPECT_FALSE(state->stop_disk_full);
  EXPECT_EQ(save_text(*state, "b.jpg", "y").message, "not saved: " + result.message);
}

TEST(LocalCopy, SourcesThatAreNoFilesFailAtOnce) {
  TempDir dir;
  auto state = local_copy_start(dir / "copies");
  for (const auto& odd : testing::make_odd_paths(dir.path(), ".jpg", false)) {
    SCOPED_TRACE(odd.name);
    std::lock_guard lock(state->lock);
    // One state serves all the odd paths. If one of them stopped the send, the next would answer
    // "not saved: " instead of the prefix expected here.
    const LocalCopyResult result =
        local_copy_save(*state, "odd.jpg", CopyContent::of_file(odd.path), 10);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message.rfind("couldn't write the copy: ", 0), 0u) << result.message;
  }
  EXPECT_TRUE(names_in(dir / "copies").empty());
  EXPECT_FALSE(state->stop_reason);
}

TEST(LocalCopy, FreeSpaceText) {
  // Units change at 1024 times 1024 bytes and at 1024 times that. One byte below the first step is
  // still shown in KB and rounds up to 1024; 67,000,000 / 1,048,576 is 63.896, shown as 63.9.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, " (0 KB free)"},
      {812 * 1024, " (812 KB free)"},
      {(1u << 20) - 1, " (1024 KB free)"},
      {1u << 20, " (1.0 MB free)"},
      {67'000'000, " (63.9 MB free)"},
      {3ull << 29, " (1.5 GB free)"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(free_space_text(bytes), text) << bytes;
}

TEST(LocalCopy, SummaryWithoutCopies) {
  // A null state is accepted and means that there is nothing to report. A started state reports
  // its folder only once a copy has been asked for.
  EXPECT_FALSE(local_copy_summary(nullptr).local_copy_dir);
  EXPECT_FALSE(local_copy_summary(nullptr).local_copy_error);
  TempDir dir;
  auto state = local_copy_start(dir / "copies");
  EXPECT_FALSE(local_copy_summary(state.get()).local_copy_dir) << "no copy was asked for";
}

TEST(LocalCopy, DefaultFreeSpaceLooksAtTheNearestExistingFolder) {
  TempDir dir;
  EXPECT_TRUE(disk_free_space_for(dir / "not" / "made" / "yet"));
  // The probe and the writer keep their defaults here, so this save meets the real disk, which
  // needs room beyond the 64 MiB kept free.
  auto state = local_copy_start(dir / "copies");
  EXPECT_TRUE(save_text(*state, "a.jpg", "bytes").ok);
  EXPECT_EQ(read_file(dir / "copies" / "a.jpg"), "bytes");
}

} // namespace
} // namespace lumora::ftp
