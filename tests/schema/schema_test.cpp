// The schema at the latest version, from a new file and from older versions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "expected_schema.hpp"
#include "schema_support.hpp"
#include "temp_home.hpp"

namespace lumora::testing {
namespace {

// Checks that the migration batches lead every tried starting point, a new file or an older
// version, to one expected schema at version 96. Files at a chosen version come from
// open_at_version, DbPool::open applies what is still pending, and schema_differences compares the
// result with expected_schema_text; joined only spreads the differences over the failure message.
// The last two tests cover openings that throw and must leave the file unchanged. Where a test
// opens a file twice, the first connection sits in its own block so that it is gone before the
// second opens.
std::string joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const auto &l : lines)
    out += "\n  " + l;
  return out;
}

TEST(Migrations, AreNumberedOneToNinetySixAndEachSaysWhatItDoes) {
  auto list = db::app_migrations();
  ASSERT_EQ(list.size(), 96u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The position in the list has to equal the version, because open_at_version takes a version
    // as the number of leading batches to run.
    EXPECT_EQ(list[i].version, static_cast<int>(i + 1));
    std::string_view sql = list[i].sql;
    // For blank SQL the search gives npos; the clamp to size() then empties the view, where
    // remove_prefix past the end would be undefined.
    sql.remove_prefix(std::min(sql.find_first_not_of("\n "), sql.size()));
    EXPECT_TRUE(sql.rfind("-- ", 0) == 0) << "batch " << i + 1 << " opens without a comment";
  }
}

TEST(Schema, NewDatabaseMatchesTheExpectedSchema) {
  TempDir dir;
  auto pool = db::DbPool::open(dir / "lumora-local.db");
  auto w = pool->writer();
  EXPECT_EQ(db::user_version(w.conn()), 96);
  auto diffs = schema_differences(w.conn(), expected_schema_text());
  EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences:" << joined(diffs);
  // SQLite lists virtual tables and the tables behind them as type 'table' too, so a full-text
  // index adds several to this count.
  EXPECT_EQ(value(w.conn(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT "
                            "IN ('sqlite_sequence', 'sqlite_stat1')"),
            "72");
  // SQLite creates sqlite_stat1 only when statistics are gathered, so its presence shows that this
  // happened on the way to version 96.
  EXPECT_TRUE(table_exists(w.conn(), "sqlite_stat1"));
}

// The comparison itself must see what it claims to check; a wrong expectation
// of each kind has to show up as a difference.
TEST(Schema, ComparisonNoticesEachKindOfDifference) {
  TempDir dir;
  db::Connection conn = open_at_version(dir / "db", 96);
  const std::string full(expected_schema_text());
  struct Case {
    std::string_view from, to;
  } cases[] = {
      {"col rgb INTEGER notnull\n", "col rgb TEXT notnull\n"},
      {"col name TEXT notnull collate=NOCASE\n  col column_count INTEGER notnull default=2\n  "
       "col description",
       "col name TEXT notnull\n  col column_count INTEGER notnull default=2\n  col description"},
      {"fk subject_id -> subjects(id) RESTRICT", "fk subject_id -> subjects(id) CASCADE"},
      {"check team_count BETWEEN 1 AND 4", "check team_count BETWEEN 1 AND 5"},
      {"where cloud_client_id IS NOT NULL", ""},
      {"COALESCE(subcategory_id, 0), external_id)", "subcategory_id, external_id)"},
      {"(started_at DESC)", "(started_at)"},
      {"unique (job_id, category_id, rgb)", "unique (job_id, category_id)"},
      {"col id INTEGER pk=1\n  col asset_id", "col id INTEGER pk=1 autoincrement\n  col asset_id"},
      {"  trigger photo_index_fts_update\n", ""},
      {"tokenize='trigram'", "tokenize='unicode61'"},
  };
  for (const auto &c : cases) {
    // Each case edits a fresh copy, so one wrong expectation at a time has to be noticed.
    std::string text = full;
    auto at = text.find(c.from);
    // A fragment that left the expected text would test nothing, and replace would throw on npos,
    // so the case list must follow that text.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(schema_differences(conn, text).empty()) << "unnoticed: " << c.from;
  }
}

// Whatever version a database starts from, it ends with the same schema.
class SchemaFromVersion : public ::testing::TestWithParam<int> {};

TEST_P(SchemaFromVersion, UpgradedDatabaseMatchesTheExpectedSchema) {
  TempDir dir;
  {
    db::Connection conn = open_at_version(dir / "lumora-local.db", GetParam());
    // Confirms the starting point; otherwise a helper that went straight to 96 would make every
    // parameter pass without an upgrade.
    ASSERT_EQ(db::user_version(conn), GetParam());
  }
  auto pool = db::DbPool::open(dir / "lumora-local.db");
  auto w = pool->writer();
  EXPECT_EQ(db::user_version(w.conn()), 96);
  auto diffs = schema_differences(w.conn(), expected_schema_text());
  EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences:" << joined(diffs);
}

// Each start is below 96, so each run has at least one batch left to apply.
INSTANTIATE_TEST_SUITE_P(Versions, SchemaFromVersion,
                         ::testing::Values(1, 13, 16, 18, 32, 37, 40, 54, 56, 57, 58, 84, 91, 92,
                                           93, 94, 95));

TEST(Migrations, StartOnAnOldDatabaseRunsEveryPendingBatchInOneTransaction) {
  TempDir dir;
  const auto file = dir / "lumora-local.db";
  {
    db::Connection conn = open_at_version(file, 40);
    exec(conn, "INSERT INTO organizations (name) VALUES ('Club')");
  }
  // The last batch fails: nothing of 41..95 may stay behind either.
  std::vector<db::Migration> broken(db::app_migrations().begin(), db::app_migrations().end());
  // Only batch 96 is replaced, so 41 to 95 have done their work when the failure comes and there
  // is something to roll back.
  broken.back().sql = "ALTER TABLE no_such_table ADD COLUMN x TEXT;";
  EXPECT_THROW(db::DbPool::open(file, broken), db::Error);
  {
    // A read-only connection shows the file as the failure left it; opening it through the pool
    // with the regular list would upgrade it first.
    db::Connection conn = db::Connection::open(file, db::Connection::Mode::ReadOnly);
    EXPECT_EQ(db::user_version(conn), 40);
    EXPECT_FALSE(table_exists(conn, "sqlite_stat1"));
    EXPECT_FALSE(table_exists(conn, "cat_pending_edits"));
    EXPECT_EQ(value(conn, "SELECT COUNT(*) FROM pragma_table_info('subjects') WHERE name = "
                          "'position'"),
              "0");
    EXPECT_EQ(rows(conn, "SELECT name FROM organizations"), std::vector<std::string>{"Club"});
  }
  // The same file then upgrades with the regular list, so the failed attempt did not block a later
  // one.
  auto pool = db::DbPool::open(file);
  auto w = pool->writer();
  EXPECT_EQ(db::user_version(w.conn()), 96);
  EXPECT_EQ(rows(w.conn(), "SELECT name, cloud_client_id FROM organizations"),
            std::vector<std::string>{"Club|NULL"});
}

TEST(Migrations, ANegativeVersionIsRefusedAndTheFileLeftAsItWas) {
  TempDir dir;
  const auto file = dir / "lumora-local.db";
  {
    // A plain connection runs no batches, which lets the test write a version of its own choosing.
    db::Connection conn = db::Connection::open(file, db::Connection::Mode::ReadWrite);
    exec(conn, "CREATE TABLE kept (x INTEGER); PRAGMA user_version = -1");
  }
  try {
    (void)db::DbPool::open(file);
    // Reached only when opening did not throw; the try block stands in for EXPECT_THROW because
    // the message is compared as well.
    ADD_FAILURE() << "opened";
  } catch (const db::Error& e) {
    EXPECT_STREQ(e.what(),
                 "database version -1 is not one this application writes; it was left unchanged");
  }
  db::Connection conn = db::Connection::open(file, db::Connection::Mode::ReadOnly);
  EXPECT_EQ(db::user_version(conn), -1);
  EXPECT_TRUE(table_exists(conn, "kept"));
  // No subjects table means that no batch ran before the refusal.
  EXPECT_FALSE(table_exists(conn, "subjects"));
}

} // namespace
} // namespace lumora::testing
