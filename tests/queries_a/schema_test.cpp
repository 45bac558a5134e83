/*
 * Checks that the migrated test database holds a fixed list of tables, and pins the number of
 * migrations.
 */
#include "db/migrations.hpp"

#include "db_fixture.hpp"

namespace lumora::db::test {
namespace {

// The queries of this suite read these tables as the schema gives them.
TEST_F(DbTest, MigratedSchemaHoldsTheQueriedTables) {
  // The count is exact, so adding a migration means raising this number as well.
  EXPECT_EQ(app_migrations().size(), 96u);
  const char *tables[] = {"photo_focus",
                          "photo_ratings",
                          "photo_iptc_tags",
                          "path_renames",
                          "photo_memo_transcripts",
                          "jobs",
                          "job_photos",
                          "job_assignments",
                          "job_team_kit",
                          "face_detections",
                          "face_embeddings",
                          "photo_subjects",
                          "photo_iptc_persons",
                          "organizations",
                          "categories",
                          "subcategories",
                          "subjects"};
  // Each name is looked up in SQLite's own table list and printed on failure, as a count of 0
  // alone would not tell which table is missing.
  for (const char *t : tables) {
    EXPECT_EQ(read([&](Connection &c) {
                return query_scalar<std::int64_t>(
                    c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                    {t});
              }),
              1)
        << t;
  }
}

} // namespace
} // namespace lumora::db::test
