/*
 * Exercises the queries for FTP destinations, watermark presets and the send history against a
 * real database file. Each test that needs stored data opens its own Db, inserts rows with plain
 * SQL so that column defaults and odd values can be set up directly, and then reads them back
 * through the query functions. Ids such as 1 are written out because the first row inserted into a
 * fresh table gets that id.
 */
#include "db/delivery.hpp"

#include <gtest/gtest.h>

#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::db {
namespace {

using lumora::testing::TempDir;
using lumora::testing::write_file;

// The pool opens a file inside dir, so dir has to be declared first; it is then also destroyed
// last, after the database is closed.
struct Db {
  TempDir dir;
  std::unique_ptr<DbPool> pool = DbPool::open(dir / "lumora-local.db");
  void exec(const std::string& sql, const Params& p = {}) {
    pool->with_writer([&](Connection& c) { execute(c, sql, p); });
  }
};

TEST(DeliveryQueries, DestinationWithOnlyNameAndHostReadsTheSchemaDefaults) {
  Db db;
  db.exec("INSERT INTO ftp_destinations (name, host) VALUES ('Desk', 'ftp.example.org')");
  auto d = ftp_destination_by_id(*db.pool, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->port, 21);
  EXPECT_EQ(d->remote_path, "/");
  EXPECT_EQ(d->jpeg_quality, 85);
  EXPECT_TRUE(d->embed_metadata);
  EXPECT_TRUE(d->dont_enlarge);
  EXPECT_FALSE(d->password_present);
  EXPECT_EQ(d->sharpen, "off");
  EXPECT_EQ(d->transport, "ftp");
  EXPECT_EQ(d->filename_seq_mode, "manual");
  EXPECT_EQ(d->filename_seq_start, 1);
  EXPECT_TRUE(d->local_copy_dated);
  EXPECT_EQ(d->parallel_uploads, 4);
  EXPECT_EQ(d->watermark_preset_id, std::nullopt);
  EXPECT_EQ(ftp_destination_by_id(*db.pool, 99), std::nullopt);

  json j = to_json(*d);
  // Pins the number of keys, so adding or dropping a field in to_json means changing this count.
  EXPECT_EQ(j.size(), 29u);
  EXPECT_EQ(j.begin().key(), "id");
  EXPECT_EQ(j["watermark_preset_id"], nullptr);
}

// Destinations sort by sort_index, then by name in byte order: "Zulu" comes before "alpha" because
// 'Z' is 0x5A and 'a' is 0x61, and "Aaa" comes last because of its index 1. Presets ignore case,
// giving alpha, Blank, Zulu.
TEST(DeliveryQueries, DestinationsSortBinaryPresetsIgnoringCase) {
  Db db;
  for (const char* n : {"alpha", "Zulu"})
    db.exec("INSERT INTO ftp_destinations (name, host) VALUES (?1, 'h')", {n});
  db.exec("INSERT INTO ftp_destinations (name, host, sort_index) VALUES ('Aaa', 'h', 1)");
  std::vector<std::string> names;
  for (const auto& d : load_ftp_destinations(*db.pool))
    names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zulu", "alpha", "Aaa"}));

  // image_present reflects the disk at load time. Only mark.png is written, so the path to
  // gone.png and the blank path both read as absent.
  TempDir files;
  write_file(files / "mark.png", "png");
  for (auto [n, p] :
       {std::pair{"alpha", (files / "mark.png").string()},
        std::pair{"Zulu", (files / "gone.png").string()}, std::pair{"Blank", std::string("   ")}})
    db.exec("INSERT INTO watermark_presets (name, image_path) VALUES (?1, ?2)", {n, p});
  std::vector<std::pair<std::string, bool>> presets;
  for (const auto& p : load_watermark_presets(*db.pool))
    presets.emplace_back(p.name, p.image_present);
  EXPECT_EQ(presets, (std::vector<std::pair<std::string, bool>>{
                         {"alpha", true}, {"Blank", false}, {"Zulu", false}}));
  EXPECT_EQ(watermark_preset_by_id(*db.pool, 1)->position, "bottom-right");
}

TEST(DeliveryQueries, PasswordFlagUpdateStampsUpdatedAtAndIgnoresUnknownIds) {
  Db db;
  // An old fixed stamp makes the change to updated_at visible without waiting for the clock to
  // move.
  db.exec("INSERT INTO ftp_destinations (name, host, updated_at) VALUES ('D', 'h', '2000-01-01 "
          "00:00:00')");
  ftp_destination_set_password_present(*db.pool, 1, true);
  auto d = ftp_destination_by_id(*db.pool, 1);
  EXPECT_TRUE(d->password_present);
  EXPECT_NE(d->updated_at, "2000-01-01 00:00:00");
  EXPECT_NO_THROW(ftp_destination_set_password_present(*db.pool, 42, false));
}

// The requested name is trimmed and lower-cased first. "sftp" and "ftps" stand whatever the flag
// says, while "ftp", an unknown name, an empty one or none leaves the choice to the flag: "ftp"
// with secure true becomes "ftps", and "scp" with secure false becomes "ftp".
TEST(DeliveryQueries, TransportRule) {
  struct Case {
    std::optional<std::string> requested;
    bool secure;
    const char* transport;
  } cases[] = {
      {" SFTP ", false, "sftp"}, {"ftp", true, "ftps"},        {"scp", false, "ftp"},
      {"", true, "ftps"},        {std::nullopt, false, "ftp"}, {"Ftps", false, "ftps"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ftp_transport_normalise(c.requested, c.secure), c.transport)
        << c.requested.value_or("<none>");
  EXPECT_EQ(default_sharpen_off(), "off");
  EXPECT_EQ(default_seq_mode_manual(), "manual");
  EXPECT_EQ(default_transport_ftp(), "ftp");
}

TEST(DeliveryQueries, SendLifecycleAndLists) {
  Db db;
  db.exec("INSERT INTO ftp_destinations (name, host) VALUES ('D', 'h')");
  // A new send starts as "running" with no finish time, and its outcomes and recipe hold empty
  // JSON until ftp_send_finish fills them in.
  auto id = ftp_send_insert_running(*db.pool, 1, "D", "h", 2, R"(["/a.jpg","/b.jpg"])");
  auto s = ftp_send_by_id(*db.pool, id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, "running");
  EXPECT_EQ(s->finished_at, std::nullopt);
  EXPECT_EQ(s->outcomes_json, "[]");
  EXPECT_EQ(s->recipe_json, "{}");

  ftp_send_finish(*db.pool, id, "partial", 1, 1, 1234, std::string("one failed"), "[{}]",
                  "{\"q\":1}");
  s = ftp_send_by_id(*db.pool, id);
  EXPECT_EQ(s->status, "partial");
  EXPECT_TRUE(s->finished_at);
  EXPECT_EQ(s->error, "one failed");
  EXPECT_EQ(s->total_bytes, 1234);

  auto second = ftp_send_insert_running(*db.pool, 1, "D", "h", 1, "[]");
  // Gives both sends the same start second, so the order below depends on the id alone and the
  // range checks have a known date.
  db.exec("UPDATE ftp_sends SET started_at = '2026-03-14 09:00:00'");
  EXPECT_TRUE(ftp_sends_recent(*db.pool, 0).empty());
  auto recent = ftp_sends_recent(*db.pool, 10);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].id, second); // same second: by id, newest first

  EXPECT_EQ(ftp_sends_in_range(*db.pool, std::string("2026-03-14 00:00:00"),
                               std::string("2026-03-14 23:59:59"))
                .size(),
            2u);
  // The bounds compare as text: "2026-03-14" is a prefix of "2026-03-14 09:00:00" and sorts before
  // it, so a bare date as upper bound leaves out that day's sends.
  EXPECT_TRUE(ftp_sends_in_range(*db.pool, std::nullopt, std::string("2026-03-14")).empty());
  // The range query lists the oldest first, the reverse of ftp_sends_recent, and a missing bound
  // leaves that side open.
  EXPECT_EQ(ftp_sends_in_range(*db.pool, std::nullopt, std::nullopt).front().id, id);

  db.exec("UPDATE ftp_sends SET reset_sources_json = 'not json', source_stamps_json = '{}' WHERE "
          "id = ?1",
          {id});
  db.exec("UPDATE ftp_sends SET reset_sources_json = '[\"/a\",\"/a\",\"/b\"]', "
          "source_stamps_json = '{\"/a\":{}}' WHERE id = ?1",
          {second});
  auto resets = ftp_sends_reset_sources(*db.pool);
  // Unreadable JSON gives an empty set but keeps the entry; at() would throw if the id were
  // missing. Stamps differ: a send whose stamps are '{}' is left out of the map.
  EXPECT_EQ(resets.at(id), std::set<std::string>{});
  EXPECT_EQ(resets.at(second), (std::set<std::string>{"/a", "/b"}));
  auto stamps = ftp_sends_source_stamps(*db.pool);
  EXPECT_EQ(stamps.count(id), 0u);
  EXPECT_EQ(stamps.at(second), "{\"/a\":{}}");
}

} // namespace
} // namespace lumora::db
