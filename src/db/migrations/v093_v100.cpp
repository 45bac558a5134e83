/*
 * Holds schema steps 93 to 96, which add search indexes, the triggers that maintain them, and
 * leaner ordinary indexes, and exposes them as a span. The full-text tables use external content:
 * they keep only the index and refer to the base table by row id for the text. Each is therefore
 * created, filled once with 'rebuild' from the rows already there, and from then on changed by
 * triggers on its base table. Step 96 replaces two ledger indexes that step 82 creates, so it
 * cannot run before that step. The scripts only take effect when a caller executes them.
 */
#include "db/migrations/ranges.hpp"

namespace lumora::db::migrations {
namespace {

// An FTS5 'delete' must be given exactly the values that were indexed, so the triggers pass old.*
// and remove the old entry before adding the new one; a column added to an index must go into all
// its triggers. IS NOT is used because NULL <> 'final' yields NULL and would skip the update. With
// detail=none, "smith" is only the set smi, mit, ith, which "smile mitten with" also contains,
// hence the LIKE test. Trigger bodies contain semicolons, so a script cannot be split at each one.
// In 96 the new unique index is built before the old one goes, so uniqueness holds throughout.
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
    {95, R"sql(
-- Catalog search at a million assets: trigram sets of the searchable texts and of the file
-- names, so a word's candidates come from the index and the LIKE test reads only those rows;
-- without positions (detail=none) the index stays small, and LIKE still decides every match.
-- Triggers keep both in step with every writer. One drive's assets come from one index.
CREATE VIRTUAL TABLE cat_assets_fts USING fts5(
  people, keywords, caption, headline, title, city, state, location, creator, event, category,
  supp_categories, personality,
  content='cat_assets', content_rowid='id', columnsize=0, detail=none, tokenize='trigram'
);
INSERT INTO cat_assets_fts(cat_assets_fts) VALUES ('rebuild');
CREATE TRIGGER cat_assets_fts_insert AFTER INSERT ON cat_assets BEGIN
  INSERT INTO cat_assets_fts(rowid, people, keywords, caption, headline, title, city, state,
                             location, creator, event, category, supp_categories, personality)
  VALUES (new.id, new.people, new.keywords, new.caption, new.headline, new.title, new.city,
          new.state, new.location, new.creator, new.event, new.category, new.supp_categories,
          new.personality);
END;
CREATE TRIGGER cat_assets_fts_delete AFTER DELETE ON cat_assets BEGIN
  INSERT INTO cat_assets_fts(cat_assets_fts, rowid, people, keywords, caption, headline, title,
                             city, state, location, creator, event, category, supp_categories,
                             personality)
  VALUES ('delete', old.id, old.people, old.keywords, old.caption, old.headline, old.title,
          old.city, old.state, old.location, old.creator, old.event, old.category,
          old.supp_categories, old.personality);
END;
-- A rating, a capture time or a re-read that leaves the texts as they were costs the index nothing.
CREATE TRIGGER cat_assets_fts_update
AFTER UPDATE OF people, keywords, caption, headline, title, city, state, location, creator, event,
  category, supp_categories, personality ON cat_assets
WHEN old.people IS NOT new.people OR old.keywords IS NOT new.keywords
  OR old.caption IS NOT new.caption OR old.headline IS NOT new.headline
  OR old.title IS NOT new.title OR old.city IS NOT new.city OR old.state IS NOT new.state
  OR old.location IS NOT new.location OR old.creator IS NOT new.creator
  OR old.event IS NOT new.event OR old.category IS NOT new.category
  OR old.supp_categories IS NOT new.supp_categories OR old.personality IS NOT new.personality
BEGIN
  INSERT INTO cat_assets_fts(cat_assets_fts, rowid, people, keywords, caption, headline, title,
                             city, state, location, creator, event, category, supp_categories,
                             personality)
  VALUES ('delete', old.id, old.people, old.keywords, old.caption, old.headline, old.title,
          old.city, old.state, old.location, old.creator, old.event, old.category,
          old.supp_categories, old.personality);
  INSERT INTO cat_assets_fts(rowid, people, keywords, caption, headline, title, city, state,
                             location, creator, event, category, supp_categories, personality)
  VALUES (new.id, new.people, new.keywords, new.caption, new.headline, new.title, new.city,
          new.state, new.location, new.creator, new.event, new.category, new.supp_categories,
          new.personality);
END;
CREATE VIRTUAL TABLE cat_file_names_fts USING fts5(
  filename, content='cat_file_instances', content_rowid='id', columnsize=0, detail=none,
  tokenize='trigram'
);
INSERT INTO cat_file_names_fts(cat_file_names_fts) VALUES ('rebuild');
CREATE TRIGGER cat_file_names_fts_insert AFTER INSERT ON cat_file_instances BEGIN
  INSERT INTO cat_file_names_fts(rowid, filename) VALUES (new.id, new.filename);
END;
CREATE TRIGGER cat_file_names_fts_delete AFTER DELETE ON cat_file_instances BEGIN
  INSERT INTO cat_file_names_fts(cat_file_names_fts, rowid, filename)
  VALUES ('delete', old.id, old.filename);
END;
CREATE TRIGGER cat_file_names_fts_update AFTER UPDATE OF filename ON cat_file_instances
WHEN old.filename IS NOT new.filename
BEGIN
  INSERT INTO cat_file_names_fts(cat_file_names_fts, rowid, filename)
  VALUES ('delete', old.id, old.filename);
  INSERT INTO cat_file_names_fts(rowid, filename) VALUES (new.id, new.filename);
END;
-- The drive filter reads the drive's asset ids from the index alone; the old index on the
-- drive by itself is its prefix.
DROP INDEX idx_cat_instances_volume;
CREATE INDEX idx_cat_instances_volume_asset ON cat_file_instances(volume_id, asset_id);
ANALYZE cat_file_instances;
)sql"},
    {96, R"sql(
-- A folder's re-key rewrites each index entry that holds a moved path, so each path is kept
-- in as few indexes as its lookups need. The tags' index on the path alone is the prefix of
-- their unique index, which serves every lookup by path. The ledger's pair stays unique with
-- the path first, which serves the lookups by path; a frame is found by its key alone.
DROP INDEX idx_photo_iptc_tags_file_path;
CREATE UNIQUE INDEX uq_ingest_ledger_dest_frame ON ingest_ledger(dest_path, frame_key);
CREATE INDEX idx_ingest_ledger_frame ON ingest_ledger(frame_key);
DROP INDEX uq_ingest_ledger_frame_dest;
DROP INDEX idx_ingest_ledger_dest;
)sql"},
};

} // namespace

// The span covers versions 93 to 96, the entries present, although the function name reaches to
// 100; take the versions from the entries and not from the name. It views static storage, so it
// stays valid for the whole run. The array shares its name with the one for steps 81 to 92, which
// works because each sits in an unnamed namespace. The DROP INDEX statements in 95 and 96 have no
// IF EXISTS, so running either script a second time fails. ANALYZE comes last in 95 so that its
// statistics include the new drive and asset index.
std::span<const Migration> v093_v100() { return kBatches; }

} // namespace lumora::db::migrations
