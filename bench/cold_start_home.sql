-- A season's catalog for bench/cold_start.mjs, written into a home whose
-- schema the application made: 4 organizations, 600 people, 12 jobs of 250
-- photos (3,000), three faces each (9,000, with 512-float embeddings), the same
-- photos in Browse's index, four recent folders and the welcome guide seen.
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4)
INSERT INTO organizations (name, org_type) SELECT 'Club ' || i, 'school' FROM n;

WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599)
INSERT INTO subjects (external_id, display_name, organization_id, team_or_group, jersey_number)
SELECT printf('S-%04d', i), printf('Player %d', i), 1 + i % 4, printf('Team %d', i % 8),
       CAST(i % 99 AS TEXT)
FROM n;

WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 11)
INSERT INTO jobs (external_id, name, organization_id, shoot_date, status, source_folder)
SELECT printf('J-%02d', i), printf('Game day %d', i + 1), 1 + i % 4,
       printf('2026-%02d-%02d', 1 + i % 12, 1 + i),
       CASE i % 4 WHEN 0 THEN 'complete' WHEN 1 THEN 'active' WHEN 2 THEN 'draft' ELSE 'processing' END,
       printf('/home/photographer/Shoots/Game day %d', i + 1)
FROM n;

WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)
INSERT INTO job_photos (job_id, file_path, file_hash, status, detected_subject_id, match_confidence)
SELECT j.id, printf('%s/DSC_%05d.JPG', j.source_folder, n.i), lower(hex(randomblob(16))),
       CASE n.i % 5 WHEN 0 THEN 'pending' ELSE 'matched' END, 1 + n.i % 600, 0.8
FROM n JOIN jobs j ON j.external_id = printf('J-%02d', n.i / 250);

WITH RECURSIVE k(f) AS (SELECT 0 UNION ALL SELECT f + 1 FROM k WHERE f < 2)
INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality,
                             matched_subject_id, match_confidence, match_source, engine)
SELECT jp.id, 0.1 + 0.25 * k.f, 0.3, 0.08, 0.12, randomblob(2048), 0.9,
       1 + (jp.id * 3 + k.f) % 600, 0.6,
       CASE (jp.id + k.f) % 4 WHEN 0 THEN 'auto' WHEN 1 THEN 'confirmed' WHEN 2 THEN 'auto_approved'
                              ELSE 'rejected' END,
       'auraface'
FROM job_photos jp, k;

INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons_lc, persons, keywords_lc,
                         keywords)
SELECT jp.file_path, 1767225600 + jp.id * 7, 24000000, 1767225600 + jp.id * 7,
       lower(s.display_name), '["' || s.display_name || '"]', 'game day', '["Game day"]'
FROM job_photos jp JOIN subjects s ON s.id = jp.detected_subject_id;

INSERT OR REPLACE INTO settings (key, value) VALUES
  ('welcome_guide_seen_v1', 'bench'),
  ('browse_recent', '["/home/photographer/Shoots/Game day 12","/home/photographer/Shoots/Game day 11","/home/photographer/Shoots/Game day 10","/home/photographer/Shoots/Unsorted"]');
COMMIT;
