// Keys, index rows, the offline rule, reclaim, re-key and retirement.
#include <sqlite3.h>

#include <atomic>
#include <set>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "fixture.hpp"
#include "log_capture.hpp"
#include "platform/volumes.hpp"

namespace lumora::browse_test {
namespace {

using namespace lumora::browse;

TEST(CacheKey, MatchesTheKnownNames) {
  const std::string path = "/Volumes/CARD/DCIM/100/IMG_0001.JPG";
  // The names are fixed literals because a change in how the key is computed would leave files
  // already in the cache under names that no lookup asks for. The first three cases differ only in
  // max dimension, the last differs from the first only in its time.
  struct Case {
    unsigned __int128 mtime;
    std::uint32_t dim;
    const char* name;
  } cases[] = {
      {1'700'000'000'000, 512, "3659cf7c2bfd2002.jpg"},
      {1'700'000'000'000, 2560, "7de2a0cd0afb4b6d.jpg"},
      {1'700'000'000'000, 3072, "c2e51759bac52bfa.jpg"},
      {0, 512, "0443b40680a138f9.jpg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cache_key_name(path, c.mtime, 12'345'678, c.dim), c.name);
}

TEST(CacheKey, MillisecondsAreTruncatedAndZeroBeforeTheEpoch) {
  // 999'999'999 ns is cut to 999 ms; rounding would carry into the next second and give
  // 1'700'000'001'000.
  EXPECT_EQ(static_cast<std::uint64_t>(mtime_ms_of(1'700'000'000, 999'999'999)),
            1'700'000'000'999u);
  // A negative time must not wrap round to a huge unsigned number.
  EXPECT_EQ(static_cast<std::uint64_t>(mtime_ms_of(-5, 0)), 0u);
}

TEST_F(CacheTest, KeyOfAFileFollowsItsTimeSizeAndPath) {
  fs::path p = photo("pics/a.jpg", "12345", 1'700'000'000);
  // 123'456'789 ns becomes the 123 at the end of mtime_ms, so the part below a second takes part
  // in the key as well.
  set_mtime(p, 1'700'000'000, 123'456'789);
  auto key = cache_key_for_file(p, 512);
  EXPECT_EQ(key.mtime_ms, 1'700'000'000'123);
  EXPECT_EQ(key.file_size, 5u);
  EXPECT_EQ(key.cache_key, cache_key_name(p.string(), 1'700'000'000'123, 5, 512));
  set_mtime(p, 1'700'000'001);
  EXPECT_NE(cache_key_for_file(p, 512).cache_key, key.cache_key); // touched: a new name

  try {
    cache_key_for_file(home.path() / "missing.jpg", 512);
    // Reached only when nothing was thrown; FAIL records the failure and leaves the test.
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), fmt::format("stat {}: No such file or directory",
                                                 (home.path() / "missing.jpg").string()));
  }
}

TEST_F(CacheTest, CreateDirReportsTheFolderAndTheError) {
  fs::create_directories(root.parent_path());
  // A plain file stands where the parent folder should be, so creating a folder below it fails
  // whatever the user's permissions are.
  testing::write_file(root.parent_path() / "blocker", "x");
  try {
    create_dir_logged(root.parent_path() / "blocker", "browse-thumbs");
    FAIL();
  } catch (const CommandError& e) {
    // rfind with position 0 is a prefix test. The system's own error text follows the prefix and
    // is left open.
    EXPECT_EQ(std::string(e.what()).rfind(fmt::format("creating {}/browse-thumbs: ",
                                                      (root.parent_path() / "blocker").string()),
                                          0),
              0u)
        << e.what();
  }
}

// SQLite calls this as a traced statement starts. For SQLITE_TRACE_STMT the last argument is the
// SQL text with its placeholders unexpanded; ctx is the pointer given at registration, here the
// vector to append to. The text is copied into a string, as the pointer belongs to SQLite.
int trace_statement(unsigned, void* ctx, void*, void* sql) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(static_cast<const char*>(sql));
  return 0;
}

TEST_F(CacheTest, DeletesKeysInTransactionsOfAtMost500) {
  {
    auto w = app.db->writer();
    // 501 is one more than a transaction may hold, so the delete has to split into 500 and 1.
    for (int i = 0; i < 501; ++i)
      db::execute(w.conn(),
                  "INSERT INTO browse_thumb_cache (cache_key, sub_dir, file_path, mtime_ms, "
                  "file_size, max_dim) VALUES (?1, 'browse-thumbs', ?2, 0, 0, 512)",
                  {fmt::format("{:016x}.jpg", i), fmt::format("/p/{}.jpg", i)});
  }
  std::vector<std::string> keys;
  for (int i = 0; i < 501; ++i)
    keys.push_back(fmt::format("{:016x}.jpg", i));
  std::vector<std::string> statements;
  {
    auto w = app.db->writer();
    // The trace belongs to the connection, not to the handle w, so it stays on after the scope
    // ends and records what browse_cache_delete_keys runs.
    sqlite3_trace_v2(w->handle(), SQLITE_TRACE_STMT, trace_statement, &statements);
  }
  // An empty list must not even open a transaction.
  EXPECT_EQ(browse_cache_delete_keys(*app.db, {}), 0u);
  EXPECT_TRUE(statements.empty());

  EXPECT_EQ(browse_cache_delete_keys(*app.db, keys), 501u);
  {
    auto w = app.db->writer();
    // Tracing ends before rows() runs its own query. It must also not outlive the statements
    // vector, which is gone before the fixture is destroyed.
    sqlite3_trace_v2(w->handle(), 0, nullptr, nullptr);
  }
  std::vector<std::string> shape;
  // The text is cut before WHERE, since that part may differ between a chunk of 500 and one of 1.
  // BEGIN and COMMIT contain no WHERE: find returns npos and substr keeps them whole.
  for (const std::string& s : statements)
    shape.push_back(s.substr(0, s.find(" WHERE")));
  EXPECT_EQ(shape, (std::vector<std::string>{"BEGIN DEFERRED", "DELETE FROM browse_thumb_cache",
                                             "COMMIT", "BEGIN DEFERRED",
                                             "DELETE FROM browse_thumb_cache", "COMMIT"}));
  EXPECT_EQ(rows(), 0);
}

TEST_F(CacheTest, RowsForPathsReadsEveryChunk) {
  std::vector<std::string> paths;
  {
    auto w = app.db->writer();
    for (int i = 0; i < 1001; ++i) {
      paths.push_back(fmt::format("/p/{}.jpg", i));
      db::execute(w.conn(),
                  "INSERT INTO browse_thumb_cache (cache_key, sub_dir, file_path, mtime_ms, "
                  "file_size, max_dim) VALUES (?1, 'browse-thumbs', ?2, 1, 2, 512)",
                  {fmt::format("{:016x}.jpg", i), paths.back()});
    }
  }
  // A path without a row adds nothing to the result: 1002 paths are asked for and 1001 rows come
  // back.
  paths.push_back("/not/cached.jpg");
  auto got = browse_cache_rows_for_paths(*app.db, paths);
  EXPECT_EQ(got.size(), 1001u);
  EXPECT_EQ(browse_cache_count(*app.db), 1001);
  EXPECT_EQ(browse_cache_rows_all(*app.db).size(), 1001u);
}

TEST_F(CacheTest, RecordReplacesTheRowOfTheSameKey) {
  fs::path p = photo("pics/a.jpg");
  auto key = entry(p);
  // entry has already indexed this key, so recording it again must leave one row, not two.
  record_browse_cache_entry(app, key, kThumbsDir, p.string(), 512);
  EXPECT_EQ(rows(), 1);
  auto all = browse_cache_rows_all(*app.db);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].sub_dir, "browse-thumbs");
  EXPECT_EQ(all[0].file_path, p.string());
  EXPECT_EQ(all[0].mtime_ms, key.mtime_ms);
  EXPECT_EQ(all[0].max_dim, 512);
}

// --- Offline or gone -------------------------------------------------------------

class OfflineRule : public CacheTest {
protected:
  // Builds a small file system below the test's home: a system disk part (home) and a place for
  // drives (media/ann). The links cross the two, cards leading to the drives and ALIAS leading
  // from the drives back to the system disk, so that a path's spelling alone does not tell where
  // its file lives.
  OfflineRule() {
    t = home.path() / "fsroot";
    fs::create_directories(t / "home/pics");
    fs::create_directories(t / "media/ann/NIKON D850/DCIM");
    fs::create_directories(t / "media/ann/LEFTOVER");
    fs::create_symlink(t / "media/ann", t / "cards");
    fs::create_symlink(t / "home/pics", t / "media/ann/ALIAS");
    testing::write_file(t / "home/file.txt", "x");
  }
  // The mount table as the kernel writes it, the card's space escaped.
  platform::MountTable table(bool card_mounted) {
    // The root line is in both forms of the table, so paths on the system disk are on a mounted
    // file system in every case. In the card's line the doubled backslash puts the literal text
    // \040 in the table; unless the parser turns it back into a space, the mount point would not
    // match the folder NIKON D850.
    std::string text = "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n";
    if (card_mounted)
      text += fmt::format("95 22 8:17 / {}/media/ann/NIKON\\040D850 rw - exfat /dev/sdb1 rw\n",
                          t.string());
    return platform::parse_mountinfo(text);
  }
  SourceState state_of(const fs::path& p) {
    BrowseCacheRow row;
    // The path is enough here: the cases that use this helper name files that do not exist, so
    // there is no time or size to compare.
    row.file_path = p.string();
    return source_state(row);
  }
  fs::path t;
};

// Reclaim deletes what is Gone and keeps what is Offline, so Gone has to rest on a drive known to
// be present. NIKON D850/DCIM exists as a folder in both runs, yet x.jpg is Gone only while the
// mount table lists the card. For home/nofolder/deeper the missing folders do not matter, as the
// system disk is mounted.
TEST_F(OfflineRule, AMissingFileIsOfflineOnlyOnADriveThatIsNotMounted) {
  struct Case {
    std::string rel;
    bool mounted;
    SourceState expected;
  } cases[] = {
      {"home/pics/gone.jpg", false, SourceState::Gone},
      {"home/nofolder/deeper/x.jpg", false, SourceState::Gone},
      {"media/ann/CARD/DCIM/x.jpg", false, SourceState::Offline},   // no such drive
      {"media/ann/LEFTOVER/x.jpg", true, SourceState::Offline},     // a folder, not a mount
      {"media/ann/NIKON D850/DCIM/x.jpg", true, SourceState::Gone}, // the drive is there
      {"media/ann/NIKON D850/DCIM/x.jpg", false, SourceState::Offline},
      {"media/ann/NIKON D850/NODIR/x.jpg", true, SourceState::Gone},
      {"cards/NIKON D850/DCIM/x.jpg", true, SourceState::Gone}, // reached through a link
      {"cards/NIKON D850/DCIM/x.jpg", false, SourceState::Offline},
      {"cards/UNPLUGGED/DCIM/x.jpg", true, SourceState::Offline},
      {"media/ann/ALIAS/x.jpg", false, SourceState::Gone},  // resolves to the system disk
      {"home/file.txt/x.jpg", false, SourceState::Offline}, // a component that is a file
  };
  for (const Case& c : cases) {
    // Built inside the loop so that each case runs with its own mount table, which is dropped
    // before the next one is set.
    platform::ScopedVolumeOverride o({table(c.mounted), {t / "media/ann", t / "mnt"}, {}, false});
    EXPECT_EQ(state_of(t / c.rel), c.expected) << c.rel << " mounted=" << c.mounted;
  }
}

TEST_F(OfflineRule, AnExistingFileIsCurrentOrSuperseded) {
  fs::path p = photo("pics/a.jpg", "abc", 1'700'000'000);
  auto key = cache_key_for_file(p, 512);
  BrowseCacheRow row{key.cache_key, "browse-thumbs", p.string(), key.mtime_ms, 3, 512};
  EXPECT_EQ(source_state(row), SourceState::Current);
  // Size and time are changed one at a time, with the size put back in between, to show that
  // either difference alone makes the row superseded.
  row.file_size = 4;
  EXPECT_EQ(source_state(row), SourceState::Superseded);
  row.file_size = 3;
  row.mtime_ms += 1;
  EXPECT_EQ(source_state(row), SourceState::Superseded);
}

// --- Reclaim -------------------------------------------------------------------

TEST_F(OfflineRule, ReclaimRemovesSupersededAndGoneAndKeepsOfflineEntries) {
  platform::ScopedVolumeOverride o({table(false), {t / "media/ann"}, {}, false});
  fs::path kept = photo("fsroot/home/pics/kept.jpg");
  fs::path touched = photo("fsroot/home/pics/touched.jpg");
  fs::path deleted = photo("fsroot/home/pics/deleted.jpg");
  fs::path in_gone_folder = photo("fsroot/home/gone-folder/x.jpg");
  fs::path on_card = photo("fsroot/media/ann/CARD/DCIM/c.jpg");

  // The sizes are chosen so that the sum tells which files were removed: 20 + 40 + 300 + 4000 =
  // 4360. The kept 10 and 50000 would show up in the total if either were deleted.
  auto k_kept = entry(kept, kThumbsDir, 512, 10);
  auto k_touched = entry(touched, kThumbsDir, 512, 20);
  auto k_touched_preview = entry(touched, kPreviewsDir, 2560, 40);
  auto k_deleted = entry(deleted, kThumbsDir, 512, 300);
  auto k_folder = entry(in_gone_folder, kThumbsDir, 512, 4000);
  auto k_card = entry(on_card, kThumbsDir, 512, 50000);

  // One new time makes both entries of this photo stale, the thumbnail and the preview, hence two
  // superseded from a single file.
  set_mtime(touched, 1'700'000'500);
  fs::remove(deleted);
  fs::remove_all(in_gone_folder.parent_path());
  fs::remove_all(t / "media/ann/CARD"); // unplugged: the mount point goes with the drive

  ReclaimStats s = reclaim_browse_cache(app);
  EXPECT_EQ(s.superseded, 2u);
  EXPECT_EQ(s.gone, 2u);
  EXPECT_EQ(s.skipped_offline, 1u);
  EXPECT_EQ(s.bytes_freed, 20u + 40u + 300u + 4000u);
  EXPECT_EQ(to_json(s).dump(),
            R"({"superseded":2,"gone":2,"skipped_offline":1,"bytes_freed":4360})");

  EXPECT_TRUE(fs::exists(root / kThumbsDir / k_kept.cache_key));
  EXPECT_TRUE(fs::exists(root / kThumbsDir / k_card.cache_key));
  EXPECT_FALSE(fs::exists(root / kThumbsDir / k_touched.cache_key));
  EXPECT_FALSE(fs::exists(root / kPreviewsDir / k_touched_preview.cache_key));
  EXPECT_FALSE(fs::exists(root / kThumbsDir / k_deleted.cache_key));
  EXPECT_FALSE(fs::exists(root / kThumbsDir / k_folder.cache_key));
  EXPECT_EQ(rows(), 2);
  EXPECT_TRUE(has_row(k_kept.cache_key));
  EXPECT_TRUE(has_row(k_card.cache_key));

  auto ev = events("browse-thumbs-invalidated");
  ASSERT_EQ(ev.size(), 1u);
  ASSERT_EQ(ev[0].size(), 1u); // the single key paths
  // Compared without regard to order but with repeats: touched has two entries and is therefore
  // listed twice.
  std::multiset<std::string> paths(ev[0]["paths"].begin(), ev[0]["paths"].end());
  // The photo whose folder went too is reclaimed but not listed.
  EXPECT_EQ(paths,
            (std::multiset<std::string>{touched.string(), touched.string(), deleted.string()}));

  // Nothing left to do: no second event.
  ReclaimStats again = reclaim_browse_cache(app);
  EXPECT_EQ(again.superseded + again.gone, 0u);
  // The card's row stays in the index, so each run looks at it and counts it again.
  EXPECT_EQ(again.skipped_offline, 1u);
  EXPECT_EQ(events("browse-thumbs-invalidated").size(), 1u);
}

TEST_F(CacheTest, ReclaimWithoutADatabaseTellsTheIndexCouldNotBeRead) {
  // This state has no open database, and the error must name the step that failed rather than pass
  // for an empty cache.
  AppState bare;
  try {
    reclaim_browse_cache(bare);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "reading cache index: the database is not open");
  }
}

TEST_F(CacheTest, LaunchReclaimRunsAfterItsDelayAndLogsTheOutcome) {
  testing::LogCapture logs;
  fs::path p = photo("pics/a.jpg");
  // Two megabytes and 5 bytes, which the log line gives as a whole 2 MB.
  entry(p, kThumbsDir, 512, 2 * 1'048'576 + 5);
  fs::remove(p);
  std::stop_source stop;
  // The call waits and reclaims on the calling thread, so the rows can be checked as soon as it
  // returns.
  launch_reclaim(app, stop.get_token(), std::chrono::milliseconds(10));
  EXPECT_EQ(rows(), 0);
  // The expected text stops before the duration, which changes from run to run.
  EXPECT_TRUE(logs.contains("browse cache: launch reclaim removed 0 superseded + 1 gone (2 MB), 0 "
                            "kept for drives not connected, in "))
      << logs.text();
}

TEST_F(CacheTest, LaunchReclaimEndsAtOnceWhenStopped) {
  fs::path p = photo("pics/a.jpg");
  entry(p);
  fs::remove(p);
  std::stop_source stop;
  auto started = std::chrono::steady_clock::now();
  // No delay is passed, so the default applies. It has to be longer than the 50 ms slept below, or
  // the reclaim would run before the stop request. The source file is already deleted, so a
  // reclaim that did run would remove the row.
  std::thread t([&] { launch_reclaim(app, stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.request_stop();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(rows(), 1); // it never ran
}

// --- Invalidation event --------------------------------------------------------

TEST_F(CacheTest, InvalidationEventCarriesOnlyPathsAndIsNotSentForNone) {
  emit_browse_thumbs_invalidated(app, {});
  EXPECT_TRUE(events("browse-thumbs-invalidated").empty());
  // The byte 0xff cannot occur in UTF-8, which JSON text requires. It reaches the listener as
  // U+FFFD, so such a path no longer equals the name on disk.
  emit_browse_thumbs_invalidated(app, {"/a/1.jpg", std::string("/a/\xff.jpg")});
  auto ev = events("browse-thumbs-invalidated");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].dump(), R"({"paths":["/a/1.jpg","/a/�.jpg"]})");
}

// --- Re-key ----------------------------------------------------------------------

class Rekey : public CacheTest {
protected:
  // 200 ms leaves time to see the old names still in place and keeps the wait for their removal
  // short. The delay is set through a free function and not per fixture, so the destructor
  // restores it for the tests that follow.
  Rekey() { set_retire_delay(std::chrono::milliseconds(200)); }
  ~Rekey() override { set_retire_delay(kRetireDelay); }
  // What a metadata writer does: same size is not guaranteed, the time moves.
  void rewrite(const fs::path& p, const std::string& content, std::int64_t mtime) {
    // The content goes first: writing sets the time to now and would undo a time set earlier.
    testing::write_file(p, content);
    set_mtime(p, mtime);
  }
};

TEST_F(Rekey, CarriesEntriesToTheNewKeyAndRetiresTheOldNameLater) {
  testing::LogCapture logs;
  fs::path p = photo("pics/a.jpg", "before", 1'700'000'000);
  auto thumb = entry(p, kThumbsDir, 512);
  auto preview = entry(p, kPreviewsDir, 2560);
  // The stamp has to be taken before the write. It describes the file the rows were made from, and
  // afterwards that time and size can no longer be read from disk.
  auto stamp = file_stamp(p.string());
  ASSERT_TRUE(stamp);
  rewrite(p, "after the write", 1'700'000'100);

  rekey_browse_cache(app, {*stamp});

  auto new_thumb = cache_key_for_file(p, 512);
  auto new_preview = cache_key_for_file(p, 2560);
  EXPECT_TRUE(has_row(new_thumb.cache_key));
  EXPECT_TRUE(has_row(new_preview.cache_key));
  EXPECT_FALSE(has_row(thumb.cache_key));
  EXPECT_FALSE(has_row(preview.cache_key));
  EXPECT_EQ(rows(), 2);
  // Two names of one file until the old one retires.
  struct stat st {};
  ASSERT_EQ(::stat((root / kThumbsDir / new_thumb.cache_key).c_str(), &st), 0);
  // A link count of 2 shows that the new name is a hard link, neither a copy nor a rename. A
  // reader still holding the old name finds its file until retirement.
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_TRUE(fs::exists(root / kThumbsDir / thumb.cache_key));
  EXPECT_TRUE(logs.contains("browse cache: re-keyed 2 thumbnail(s) after metadata write"));
  auto ev = events("browse-thumbs-invalidated");
  ASSERT_EQ(ev.size(), 1u);
  // One path for each re-keyed entry, so a photo with a thumbnail and a preview appears twice.
  EXPECT_EQ(ev[0]["paths"], json::array({p.string(), p.string()}));

  // Removal happens later, on the retire delay, so it is polled for. Deleting the old name must
  // leave the new one usable, as checked below.
  EXPECT_TRUE(eventually([&] {
    return !fs::exists(root / kThumbsDir / thumb.cache_key) &&
           !fs::exists(root / kPreviewsDir / preview.cache_key);
  }));
  EXPECT_TRUE(fs::exists(root / kThumbsDir / new_thumb.cache_key));
  EXPECT_TRUE(fs::exists(root / kPreviewsDir / new_preview.cache_key));
}

TEST_F(Rekey, AWriteThatChangesNothingReKeysNothing) {
  fs::path p = photo("pics/a.jpg");
  auto thumb = entry(p);
  rekey_browse_cache(app, {*file_stamp(p.string())});
  EXPECT_TRUE(has_row(thumb.cache_key));
  EXPECT_TRUE(events("browse-thumbs-invalidated").empty());
  // With an unchanged time and size the old and new names are the same. Retiring the old name
  // would delete the file still in use.
  EXPECT_EQ(retire_pending_count(), 0u);
}

TEST_F(Rekey, ANewNameThatAlreadyExistsStillRecordsAndRetires) {
  fs::path p = photo("pics/a.jpg", "before", 1'700'000'000);
  auto thumb = entry(p);
  auto stamp = *file_stamp(p.string());
  rewrite(p, "after", 1'700'000'100);
  auto fresh = cache_key_for_file(p, 512);
  // The new name is taken before the re-key gets to it. The file there must keep its content,
  // while the index moves to the new key and the old name is retired as usual.
  testing::write_file(root / kThumbsDir / fresh.cache_key, "made meanwhile");
  rekey_browse_cache(app, {stamp});
  EXPECT_TRUE(has_row(fresh.cache_key));
  EXPECT_FALSE(has_row(thumb.cache_key));
  EXPECT_EQ(testing::read_file(root / kThumbsDir / fresh.cache_key), "made meanwhile");
  EXPECT_TRUE(eventually([&] { return !fs::exists(root / kThumbsDir / thumb.cache_key); }));
}

TEST_F(Rekey, ARowFromAnEarlierFileIsReclaimedInsteadOfReKeyed) {
  testing::LogCapture logs;
  fs::path p = photo("pics/a.jpg", "first", 1'700'000'000);
  auto thumb = entry(p, kThumbsDir, 512, 2048);
  rewrite(p, "second!", 1'700'000'050); // changed outside the application
  // The file passes through three states: the row comes from "first" (5 bytes), the stamp from
  // "second!" (7 bytes) and the disk now holds "third!!!". Row and stamp disagree, so the cached
  // picture does not show the file that was just rewritten. Carrying it over would put an outdated
  // picture under a key that looks current.
  auto stamp = *file_stamp(p.string());
  rewrite(p, "third!!!", 1'700'000'100);
  rekey_browse_cache(app, {stamp});
  EXPECT_EQ(rows(), 0);
  // Checked without waiting: a reclaimed file goes at once and does not pass through the retire
  // delay.
  EXPECT_FALSE(fs::exists(root / kThumbsDir / thumb.cache_key));
  EXPECT_TRUE(logs.contains(
      fmt::format("browse cache: {} has a row from a previous file at that path (row {}@5b, before "
                  "1700000050000@7b) — reclaiming instead of re-keying",
                  p.string(), thumb.mtime_ms)))
      << logs.text();
  EXPECT_TRUE(logs.contains(
      "browse cache: reclaimed 1 row(s) left by previous files at re-keyed paths (2 KB)"));
  EXPECT_EQ(events("browse-thumbs-invalidated").size(), 1u);
}

TEST_F(CacheTest, FilesWaitingForRetirementGoAtShutDown) {
  // With ten minutes to wait, the timer cannot be what removes the file during the test; only the
  // end of the AppState can.
  set_retire_delay(std::chrono::minutes(10));
  fs::path f = root / "old-name.jpg";
  fs::create_directories(root);
  testing::write_file(f, "x");
  {
    AppState other;
    retire_cache_files(other, {f});
    EXPECT_EQ(retire_pending_count(), 1u);
    // Still present while the state lives. Its destructor, at the end of this scope, has to delete
    // the waiting file and clear the pending count.
    EXPECT_TRUE(fs::exists(f));
  }
  set_retire_delay(kRetireDelay);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(retire_pending_count(), 0u);
}

TEST(RenderLock, SerialisesOneKeyAndForgetsItWhenFree) {
  // inside counts the threads currently holding the lock, and most keeps the highest count seen.
  // Eight threads ask for the same key, so anything above 1 means two were let in together.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      RenderLock lock("abc.jpg");
      int now = ++inside;
      most = std::max(most.load(), now);
      // Holding the lock for a while gives the other threads time to arrive, so that a lock that
      // failed to exclude them would show.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --inside;
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(most.load(), 1);
  // Once the last holder is gone the entry for the key must go too, or the table would grow with
  // every key ever rendered.
  EXPECT_EQ(cache_entry_lock_count(), 0u);
}

} // namespace
} // namespace lumora::browse_test
