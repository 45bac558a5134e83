#include "db/migrations/ranges.hpp"

namespace lumora::db::migrations {
namespace {

constexpr Migration kBatches[] = {
    {93, R"sql(
-- Job rows by file path, so that a renamed or moved photo's job rows are found without a scan.
CREATE INDEX idx_photos_file_path ON job_photos(file_path);
)sql"},

    {94, R"sql(
-- Search at a million photos: a trigram index over the five lower-cased texts for substring
-- terms, and the capture-time order (with the path, for folder tests inside the index) that
-- the search filters and sorts by. Triggers keep the trigram index in step with every writer.
CREATE VIRTUAL TABLE photo_index_fts USING fts5(
  persons_lc, keywords_lc, title_lc, headline_lc, description_lc,
  content='photo_index', content_rowid='rowid', columnsize=0, tokenize='trigram'
);
INSERT INTO photo_index_fts(photo_index_fts) VALUES ('rebuild');
CREATE TRIGGER photo_index_fts_insert AFTER INSERT ON photo_index BEGIN
  INSERT INTO photo_index_fts(rowid, persons_lc, keywords_lc, title_lc, headline_lc,
                              description_lc)
  VALUES (new.rowid, new.persons_lc, new.keywords_lc, new.title_lc, new.headline_lc,
          new.description_lc);
END;
CREATE TRIGGER photo_index_fts_delete AFTER DELETE ON photo_index BEGIN
  INSERT INTO photo_index_fts(photo_index_fts, rowid, persons_lc, keywords_lc, title_lc,
                              headline_lc, description_lc)
  VALUES ('delete', old.rowid, old.persons_lc, old.keywords_lc, old.title_lc, old.headline_lc,
          old.description_lc);
END;
-- A re-read that leaves the texts as they were (the sweep, a re-key) costs the index nothing.
CREATE TRIGGER photo_index_fts_update
AFTER UPDATE OF persons_lc, keywords_lc, title_lc, headline_lc, description_lc ON photo_index
WHEN old.persons_lc IS NOT new.persons_lc OR old.keywords_lc IS NOT new.keywords_lc
  OR old.title_lc IS NOT new.title_lc OR old.headline_lc IS NOT new.headline_lc
  OR old.description_lc IS NOT new.description_lc
BEGIN
  INSERT INTO photo_index_fts(photo_index_fts, rowid, persons_lc, keywords_lc, title_lc,
                              headline_lc, description_lc)
  VALUES ('delete', old.rowid, old.persons_lc, old.keywords_lc, old.title_lc, old.headline_lc,
          old.description_lc);
  INSERT INTO photo_index_fts(rowid, persons_lc, keywords_lc, title_lc, headline_lc,
                              description_lc)
  VALUES (new.rowid, new.persons_lc, new.keywords_lc, new.title_lc, new.headline_lc,
          new.description_lc);
END;
CREATE INDEX idx_photo_index_taken ON photo_index(COALESCE(capture_at, mtime), file_path);
)sql"},
};

} // namespace

std::span<const Migration> v093_v100() { return kBatches; }

} // namespace lumora::db::migrations
