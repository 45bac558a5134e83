/*
 * Checks the queries that keep per-photo state in the database: path chunks, focus verdicts,
 * ratings and labels, IPTC tags, renames and memo transcripts. The fixture classes put small
 * helpers over DbTest, whose read and write run a callback with a connection, so a test stores
 * rows through the query functions or raw SQL and then reads them back. Raw SQL also sets up
 * states such as a hand-set verdict, a label of the wrong type or broken JSON. Tables of cases
 * drive the rule checks and print the case name or input on failure.
 */
#include "db/photo_state.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "db/json_list.hpp"
#include "db_fixture.hpp"

namespace lumora::db::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Paths run from /p/0.jpg up to n - 1 without repeats, so a test can name a path by its index.
// Zero gives an empty list.
std::vector<std::string> numbered_paths(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back("/p/" + std::to_string(i) + ".jpg");
  return out;
}

// The sizes sit around the limit: 500 paths fill one slice, 501 spill over into a slice of one,
// and 1201 give 500 + 500 + 201. No paths means no slices, not one empty slice.
TEST(PathChunks, SplitsIntoSlicesOfAtMost500InOrder) {
  struct Case {
    int paths;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {{0, {}}, {1, {1}}, {500, {500}}, {501, {500, 1}}, {1201, {500, 500, 201}}};
  for (const Case &c : cases) {
    auto paths = numbered_paths(c.paths);
    auto chunks = path_chunks(paths);
    std::vector<std::size_t> sizes;
    for (auto chunk : chunks)
      sizes.push_back(chunk.size());
    EXPECT_EQ(sizes, c.sizes) << c.paths;
    // Calling front or back on an empty vector is undefined, so the zero-path case stops at the
    // size check. For the others the first and last path must sit at the outer ends.
    if (!chunks.empty()) {
      EXPECT_EQ(chunks.back().back(), paths.back());
      EXPECT_EQ(chunks.front().front(), paths.front());
    }
  }
}

// --- Focus -------------------------------------------------------------------

class FocusTest : public DbTest {
protected:
  // The inner optional is needed because blur_status is NULL for a photo without a verdict.
  std::optional<std::string> status(const std::string &path) {
    return read([&](Connection &c) {
      return query_scalar<std::optional<std::string>>(
          c, "SELECT blur_status FROM photo_focus WHERE file_path = ?1", {path});
    });
  }
};

// Runs the decision table for the stored verdict. The frame score is tested first and gives
// 'flagged'; a low-confidence frame skips that test but can still be 'soft' by its faces. 'soft'
// needs a face score below its threshold and a face count above zero. An absent threshold turns
// its test off, and an old 'flagged' or 'soft' is then cleared, while 'hidden' stays as it is.
TEST_F(FocusTest, BlurStatusFollowsThresholdsAndLeavesHandSetVerdicts) {
  struct Case {
    // The name also goes into the path inside a quoted SQL literal, so it must not contain a
    // single quote.
    const char *name;
    // Spliced into the INSERT as raw SQL, so the values must follow the column list there and
    // texts carry their own quotes.
    const char *row; // low_confidence, frame_score, face_score, face_count, blur_status
    std::optional<double> frame, face;
    std::optional<std::string> expected;
  };
  // The comparison is strict: with a threshold of 0.3 a score of 0.1 is flagged and 0.3 is not. In
  // the two low-confidence cases the frame score 0.1 is ignored, so the verdict is empty without a
  // face threshold and 'soft' when the face score 0.2 is tested against 0.5.
  const Case cases[] = {
      {"no thresholds clear a verdict", "0, 0.1, 0.1, 1, 'flagged'", {}, {}, {}},
      {"no thresholds clear soft", "0, 0.9, 0.1, 1, 'soft'", {}, {}, {}},
      {"hand-set verdict stays", "0, 0.1, 0.1, 1, 'hidden'", 0.3, 0.5, "hidden"},
      {"frame below threshold", "0, 0.1, NULL, NULL, NULL", 0.3, {}, "flagged"},
      {"frame at threshold passes", "0, 0.3, NULL, NULL, NULL", 0.3, {}, {}},
      {"frame wins over sharp faces", "0, 0.1, 0.9, 2, NULL", 0.3, 0.5, "flagged"},
      {"low confidence is not flagged", "1, 0.1, NULL, NULL, NULL", 0.3, {}, {}},
      {"low confidence falls to faces", "1, 0.1, 0.2, 1, NULL", 0.3, 0.5, "soft"},
      {"soft faces", "0, 0.9, 0.2, 3, 'flagged'", 0.3, 0.5, "soft"},
      {"face count NULL never soft", "0, 0.9, 0.2, NULL, NULL", 0.3, 0.5, {}},
      {"no faces never soft", "0, 0.9, 0.2, 0, NULL", 0.3, 0.5, {}},
      {"no face score", "0, 0.9, NULL, 2, 'soft'", 0.3, 0.5, {}},
      {"face test off", "0, 0.9, 0.2, 2, 'soft'", 0.3, {}, {}},
  };
  for (const Case &c : cases) {
    std::string path = std::string("/f/") + c.name;
    sql("DELETE FROM photo_focus");
    write([&](Connection &conn) {
      conn.exec_script(fmt::format("INSERT INTO photo_focus (file_path, low_confidence, "
                                   "frame_score, face_score, face_count, blur_status) "
                                   "VALUES ('{}', {})",
                                   path, c.row));
      // The second path has no row, which the update has to accept without an error.
      std::vector<std::string> paths{path, "/f/not-stored"};
      photo_focus_set_blur_status(conn, paths, {c.frame, c.face});
    });
    EXPECT_EQ(status(path), c.expected) << c.name;
  }
}

// The 1201 paths take three slices, so handling only the first would flag 500 rows and fail the
// count. Each frame score of 0.1 lies under the threshold of 0.5.
TEST_F(FocusTest, BlurStatusCoversEveryChunk) {
  auto paths = numbered_paths(1201);
  write([&](Connection &conn) {
    transaction(conn, [&] {
      for (const auto &p : paths) {
        execute(conn, "INSERT INTO photo_focus (file_path, frame_score) VALUES (?1, 0.1)", {p});
      }
    });
    photo_focus_set_blur_status(conn, paths, {0.5, {}});
  });
  EXPECT_EQ(read([&](Connection &c) {
              return query_scalar<std::int64_t>(
                  c, "SELECT COUNT(*) FROM photo_focus WHERE blur_status = 'flagged'");
            }),
            1201);
  // An empty path list is a valid call and must finish without an error.
  write([&](Connection &conn) { photo_focus_set_blur_status(conn, {}, {0.5, {}}); });
}

// Follows one photo through a series of upserts. photo_focus_scored_mtime answers true when a
// score still has to be made: there is no row, that score has no stored time, or the stored time
// is not the one asked for. Frame and face keep separate times, so scoring one leaves the other
// due.
TEST_F(FocusTest, UpsertsKeepTheOtherScoreAndStampTheirTime) {
  const std::string path = "/shoot/A.jpg";
  FocusThresholds thresholds{0.3, 0.5};
  write([&](Connection &conn) {
    EXPECT_TRUE(photo_focus_scored_mtime(conn, path, 1000, FocusScore::Frame));
    EXPECT_TRUE(photo_focus_scored_mtime(conn, path, 1000, FocusScore::Face));

    photo_focus_upsert_frame_score(conn, path, 0.9, 640, 480, false, 1000, thresholds);
    EXPECT_FALSE(photo_focus_scored_mtime(conn, path, 1000, FocusScore::Frame));
    // The frame was stamped with 1000, so a file time of 1001 makes it due again.
    EXPECT_TRUE(photo_focus_scored_mtime(conn, path, 1001, FocusScore::Frame));
    EXPECT_TRUE(photo_focus_scored_mtime(conn, path, 1000, FocusScore::Face));

    // An absent face score still stamps the face time.
    photo_focus_upsert_face_score(conn, path, std::nullopt, 0, 2000, thresholds);
    EXPECT_FALSE(photo_focus_scored_mtime(conn, path, 2000, FocusScore::Face));
    // 0.2 is below the face threshold of 0.5 with two faces, and the frame's 0.9 clears 0.3, hence
    // 'soft'.
    photo_focus_upsert_face_score(conn, path, 0.2, 2, 2000, thresholds);
  });
  EXPECT_EQ(status(path), "soft");

  // A new frame score leaves the faces alone and recomputes the verdict.
  write([&](Connection &conn) {
    photo_focus_upsert_frame_score(conn, path, 0.1, 320, 240, false, 3000, thresholds);
  });
  EXPECT_EQ(status(path), "flagged");
  auto row = read([&](Connection &c) {
    return query_row(c,
                     "SELECT face_score, face_count, face_mtime_ms, scored_w, scored_mtime_ms, "
                     "scored_at IS NOT NULL FROM photo_focus WHERE file_path = ?1",
                     {path}, [](const Row &r) {
                       // The indexes follow the SELECT list and the expected tuple follows both,
                       // so a new column has to be placed in all three.
                       return std::tuple{r.get<double>(0),       r.get<std::int64_t>(1),
                                         r.get<std::int64_t>(2), r.get<std::int64_t>(3),
                                         r.get<std::int64_t>(4), r.get<bool>(5)};
                     });
  });
  // The face score, count and time 2000 come from the earlier face upsert, the width 320 and time
  // 3000 from the newest frame upsert.
  EXPECT_EQ(row, std::tuple(0.2, std::int64_t{2}, std::int64_t{2000}, std::int64_t{320},
                            std::int64_t{3000}, true));

  // A verdict set by hand survives a rescore.
  sql("UPDATE photo_focus SET blur_status = 'hidden'");
  // A score of 0.1 gave 'flagged' before, so reading 'hidden' afterwards shows that the rescore
  // left the verdict alone.
  write([&](Connection &conn) {
    photo_focus_upsert_frame_score(conn, path, 0.1, 320, 240, false, 4000, thresholds);
  });
  EXPECT_EQ(status(path), "hidden");
}

// --- Ratings -----------------------------------------------------------------

class RatingsTest : public DbTest {
protected:
  std::vector<PhotoRatingRow> rows(std::vector<std::string> paths) {
    return read([&](Connection &c) { return photo_ratings_for_paths(c, paths); });
  }
  // Tells two kinds of empty apart: no row gives an empty outer optional, a row without a label an
  // empty inner one. Rating 0 stands for no rating.
  std::optional<std::tuple<std::int64_t, std::optional<std::string>>> stored(const char *path) {
    return read([&](Connection &c) {
      return query_one(
          c, "SELECT rating, color_label FROM photo_ratings WHERE file_path = ?1", {path},
          [](const Row &r) {
            return std::tuple{r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1)};
          });
    });
  }
  void rate(std::vector<std::string> paths, int rating) {
    write([&](Connection &c) { photo_rating_set(c, paths, rating); });
  }
  void label(std::vector<std::string> paths, std::optional<std::string> l) {
    write([&](Connection &c) { photo_color_label_set(c, paths, l); });
  }
  using Stored = std::tuple<std::int64_t, std::optional<std::string>>;
};

// Setting one value creates the row, with rating 0 or a NULL label for the other. Clearing one
// value keeps the row while the other is set, and clearing the last one deletes it: /a.jpg goes
// through (0, red), (3, red), (0, red) and then has no row.
TEST_F(RatingsTest, RowLivesOnlyWhileItHoldsARatingOrALabel) {
  label({"/a.jpg"}, "red");
  EXPECT_EQ(stored("/a.jpg"), Stored(0, "red"));
  rate({"/a.jpg"}, 3);
  EXPECT_EQ(stored("/a.jpg"), Stored(3, "red"));
  rate({"/a.jpg"}, 0);
  EXPECT_EQ(stored("/a.jpg"), Stored(0, "red"));
  label({"/a.jpg"}, std::nullopt);
  EXPECT_EQ(stored("/a.jpg"), std::nullopt);

  rate({"/b.jpg", "/c.jpg"}, 5);
  label({"/b.jpg"}, "blue");
  label({"/b.jpg"}, std::nullopt);
  EXPECT_EQ(stored("/b.jpg"), Stored(5, std::nullopt));
  // Both stored rows hold a rating only, so they vanish. /never.jpg has no row, and clearing it
  // must not create one, which the count of zero at the end confirms.
  rate({"/b.jpg", "/c.jpg", "/never.jpg"}, 0);
  EXPECT_EQ(stored("/b.jpg"), std::nullopt);
  EXPECT_EQ(stored("/c.jpg"), std::nullopt);

  rate({}, 4);
  label({}, "red");
  EXPECT_EQ(read([](Connection &c) {
              return query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM photo_ratings");
            }),
            0);
}

// Clearing one value has to read the other to decide between updating and deleting the row. If a
// failed read were taken as empty, the row would be deleted together with the value still in it,
// so the error has to come out.
TEST_F(RatingsTest, AFailedReadWhileClearingKeepsTheOtherValue) {
  // A label of the wrong storage class cannot be read; the rating must survive.
  sql("INSERT INTO photo_ratings (file_path, rating, color_label) VALUES ('/x.jpg', 4, x'01');"
      "INSERT INTO photo_ratings (file_path, rating, color_label) VALUES ('/y.jpg', 'four', "
      "'red');"
      "INSERT INTO photo_ratings (file_path, rating) VALUES ('/ok.jpg', 2);");
  // /ok.jpg stands first so that the failure at /x.jpg leaves something to undo: its rating has to
  // be 2 again afterwards.
  EXPECT_EQ(error_of([&] {
              rate({"/ok.jpg", "/x.jpg"}, 0);
            }),
            "Invalid column type Blob at index: 0, name: color_label");
  // The same in the other direction: clearing the label reads the rating, which holds text here.
  EXPECT_EQ(error_of([&] { label({"/y.jpg"}, std::nullopt); }),
            "Invalid column type Text at index: 0, name: rating");
  // The whole batch rolled back: the earlier path of it is untouched too.
  EXPECT_EQ(stored("/ok.jpg"), Stored(2, std::nullopt));
  EXPECT_EQ(read([](Connection &c) {
              return query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM photo_ratings");
            }),
            3);
}

// The rows of three slices must be joined into one list. A path without a row is left out of the
// result, not filled in with rating 0.
TEST_F(RatingsTest, ReadsInChunksAndRefusesRatingsBeyond32Bits) {
  auto paths = numbered_paths(1201);
  rate(paths, 2);
  auto all = rows(paths);
  ASSERT_EQ(all.size(), 1201u);
  EXPECT_EQ(all[1200].rating, 2);
  EXPECT_THAT(rows({"/missing.jpg"}), IsEmpty());
  EXPECT_THAT(rows({}), IsEmpty());

  // 4294967296 is 2^32, whose low 32 bits are all zero, so a plain narrowing would turn it into
  // rating 0. The read has to fail instead.
  sql("UPDATE photo_ratings SET rating = 4294967296 WHERE file_path = '/p/7.jpg'");
  EXPECT_EQ(error_of([&] { rows({"/p/7.jpg"}); }), "Integer 4294967296 out of range at index 1");
}

// The dumped text is compared as a whole, so the key order counts, and a missing label must appear
// as null rather than be left out.
TEST_F(RatingsTest, JsonForm) {
  label({"/Shoot/IMG_1.JPG"}, "purple");
  rate({"/Shoot/IMG_1.JPG", "/Shoot/IMG_2.JPG"}, 4);
  auto got = rows({"/Shoot/IMG_1.JPG", "/Shoot/IMG_2.JPG"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(to_json(got[0]).dump(),
            R"({"file_path":"/Shoot/IMG_1.JPG","rating":4,"color_label":"purple"})");
  EXPECT_EQ(to_json(got[1]).dump(),
            R"({"file_path":"/Shoot/IMG_2.JPG","rating":4,"color_label":null})");
}

// --- IPTC tags ---------------------------------------------------------------

TEST_F(DbTest, IptcTagReReadsAndTagList) {
  // Row 9 is inserted last, and it shares sort_order 2 with row 10, so its place before 10 in the
  // list has to come from the id and not from the order of insertion.
  sql(R"(
    INSERT INTO organizations (id, name) VALUES (1, 'Org');
    INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (8, 'P8', 'Ann', 1);
    INSERT INTO photo_iptc_tags (id, file_path, tag_kind, roster_code, source, created_at,
                                 sort_order, frozen_json)
      VALUES (10, '/a.jpg', 'common_code', 'GK', 'quick_tag', '2024-05-01 10:00:00', 2,
              '{"B":"Keeper"}');
    INSERT INTO photo_iptc_tags (id, file_path, tag_kind, subject_id, source, created_at,
                                 sort_order, hide_number, qualifier)
      VALUES (11, '/a.jpg', 'tagwise_subject', 8, 'tagwise', '2024-05-01 10:00:01', 1, 1, 'left');
    INSERT INTO photo_iptc_tags (id, file_path, tag_kind, roster_code, source, created_at,
                                 sort_order)
      VALUES (9, '/a.jpg', 'common_code', 'REF', 'quick_tag', '2024-05-01 10:00:02', 2);
  )");
  read([&](Connection &c) {
    // Returns a single tag, picked by the statement passed in. The parameters are the path and
    // then the key, here subject 8.
    PhotoIptcTag subject = photo_iptc_tags_for_path(c, photo_iptc_tag_subject_sql(), {"/a.jpg", 8});
    EXPECT_EQ(to_json(subject).dump(),
              R"({"id":11,"file_path":"/a.jpg","tag_kind":"tagwise_subject","roster_id":null,)"
              R"("roster_code":null,"subject_id":8,"source":"tagwise",)"
              R"("created_at":"2024-05-01 10:00:01","sort_order":1,"roster_version_id":null,)"
              R"("frozen_json":null,"hide_number":true,"qualifier":"left"})");
    PhotoIptcTag code =
        photo_iptc_tags_for_path(c, photo_iptc_tag_common_code_sql(), {"/a.jpg", "GK"});
    EXPECT_EQ(code.id, 10);
    EXPECT_EQ(code.frozen_json, R"({"B":"Keeper"})");
    // Row 10 was inserted without hide_number, which has to read as false.
    EXPECT_FALSE(code.hide_number);

    // The GK row is a common_code tag without a roster id, so a lookup by roster 1 and the same
    // code must not find it. No match is an error here, not an empty result.
    EXPECT_EQ(error_of([&] {
                photo_iptc_tags_for_path(c, photo_iptc_tag_roster_sql(), {"/a.jpg", 1, "GK"});
              }),
              "Query returned no rows");
    // Paths match by exact case, so /A.JPG does not find the tags of /a.jpg.
    EXPECT_EQ(error_of([&] {
                photo_iptc_tags_for_path(c, photo_iptc_tag_subject_sql(), {"/A.JPG", 8});
              }),
              "Query returned no rows");

    auto list = query_list(c, photo_iptc_tag_list_sql(), {"/a.jpg"}, photo_iptc_tag_from_row);
    std::vector<std::int64_t> ids;
    for (const auto &t : list)
      ids.push_back(t.id);
    EXPECT_THAT(ids, ElementsAre(11, 9, 10)); // sort_order, then id
  });
}

// --- Renames -----------------------------------------------------------------

TEST_F(DbTest, RenamesFoldUnderTheirOldPathInRecordedOrder) {
  // Four renames under three old paths: /a.jpg has two, the first of which leads to /b.jpg with a
  // rename of its own, and /A.jpg differs from /a.jpg by case only.
  sql(R"(
    INSERT INTO path_renames (old_path, new_path, renamed_at)
      VALUES ('/a.jpg', '/b.jpg', '2024-01-01 00:00:00');
    INSERT INTO path_renames (old_path, new_path, renamed_at)
      VALUES ('/b.jpg', '/c.jpg', '2024-01-02 00:00:00');
    INSERT INTO path_renames (old_path, new_path, renamed_at)
      VALUES ('/a.jpg', '/d.jpg', '2024-01-03 00:00:00');
    INSERT INTO path_renames (old_path, new_path, renamed_at)
      VALUES ('/A.jpg', '/e.jpg', '2024-01-04 00:00:00');
  )");
  auto renames = path_renames_list(*pool);
  ASSERT_EQ(renames.size(), 3u);
  auto dump = [](const std::vector<PathRename> &list) {
    json j = json::array();
    for (const auto &r : list)
      j.push_back(to_json(r));
    return j.dump();
  };
  // Renames are not chained: the entry for /a.jpg stops at /b.jpg, and the step on to /c.jpg stays
  // under /b.jpg.
  EXPECT_EQ(dump(renames["/a.jpg"]),
            R"([{"new_path":"/b.jpg","renamed_at":"2024-01-01 00:00:00"},)"
            R"({"new_path":"/d.jpg","renamed_at":"2024-01-03 00:00:00"}])");
  EXPECT_EQ(dump(renames["/b.jpg"]),
            R"([{"new_path":"/c.jpg","renamed_at":"2024-01-02 00:00:00"}])");
  EXPECT_EQ(renames["/A.jpg"].size(), 1u);

  // It reads on a reader: it answers while the writer is held, in the middle
  // of a write, and sees committed rows only.
  auto held = pool->writer();
  execute(*held, "BEGIN");
  execute(*held, "DELETE FROM path_renames");
  EXPECT_EQ(path_renames_list(*pool).size(), 3u);
  // Ends the open transaction before the writer goes back to the pool.
  execute(*held, "ROLLBACK");
}

// --- Memo transcripts --------------------------------------------------------

TEST(JsonStringList, AnythingButAnArrayOfTextsIsEmpty) {
  struct Case {
    const char *text;
    std::vector<std::string> expected;
  };
  // One element of another type empties the whole list: the array of Ann and 7 gives nothing, not
  // Ann alone. The result does not tell a damaged text from a valid empty array.
  const Case cases[] = {
      {R"(["Ann","Bo"])", {"Ann", "Bo"}},
      {"[]", {}},
      {R"(["Ann",7])", {}},
      {R"({"a":"b"})", {}},
      {R"("Ann")", {}},
      {"[\"Ann\"", {}},
      {"", {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parse_json_string_list(c.text), c.expected) << c.text;
}

class MemoTest : public DbTest {
protected:
  // Throws when there is no row, so a test ends with a clear message instead of reading an empty
  // optional.
  MemoTranscriptRow load(const std::string &path) {
    auto row = read([&](Connection &c) { return load_memo_transcript(c, path); });
    if (!row) throw std::runtime_error("no transcript row");
    return *row;
  }
  // True means that the memo still has to be transcribed for the given file time.
  bool needs(const std::string &path, std::int64_t mtime) {
    return read([&](Connection &c) { return memo_transcript_state(c, path, mtime); });
  }
  // The size is fixed at 4096, which the requeue test finds again in memo_size.
  void queue(const std::string &path, std::int64_t mtime) {
    write([&](Connection &c) { memo_transcript_mark_pending(c, path, mtime, 4096); });
  }
};

// Queueing a memo that already has a row sets it back to pending and drops the old result. The
// dismissed and confirmed lists survive when the file time is the same (1000 and 1000) and are
// emptied when it changed (1000 to 2000). The creation time is kept in both cases.
TEST_F(MemoTest, RequeueKeepsMentionListsOnlyForAnUnchangedFile) {
  const std::string memo = "/shoot/IMG_1.WAV";
  queue(memo, 1000);
  // Fills the result columns, so that finding them empty later proves a reset. The date lies far
  // back, so a creation time rewritten by the requeue would show.
  sql("UPDATE photo_memo_transcripts SET status = 'done', transcript = 'number seven', "
      "duration_ms = 2500, no_speech_prob = 0.25, truncated = 1, error = 'x', elapsed_ms = 90, "
      "dismissed_json = '[\"Bo\"]', confirmed_json = '[\"Ann\"]', created_at = '2020-01-01 "
      "00:00:00'");
  queue(memo, 1000);
  MemoTranscriptRow same = load(memo);
  EXPECT_EQ(same.status, "pending");
  EXPECT_EQ(same.transcript, std::nullopt);
  EXPECT_EQ(same.duration_ms, std::nullopt);
  EXPECT_EQ(same.no_speech_prob, std::nullopt);
  EXPECT_EQ(same.error, std::nullopt);
  EXPECT_EQ(same.elapsed_ms, std::nullopt);
  EXPECT_FALSE(same.truncated);
  EXPECT_THAT(same.dismissed, ElementsAre("Bo"));
  EXPECT_THAT(same.confirmed, ElementsAre("Ann"));

  queue(memo, 2000);
  MemoTranscriptRow changed = load(memo);
  EXPECT_EQ(changed.memo_mtime_ms, 2000);
  EXPECT_THAT(changed.dismissed, IsEmpty());
  EXPECT_THAT(changed.confirmed, IsEmpty());
  EXPECT_EQ(read([&](Connection &c) {
              return query_scalar<std::string>(
                  c, "SELECT created_at || '|' || memo_size FROM photo_memo_transcripts");
            }),
            "2020-01-01 00:00:00|4096");
}

// A transcript counts as finished when its status is 'done', its file time equals the one asked
// for and its model id is still the one that queueing stores. A memo without a row or with a
// failed attempt is due.
TEST_F(MemoTest, NeedsTranscriptionUnlessFinishedForThisFileAndModel) {
  struct Case {
    const char *name;
    const char *update; // applied after queueing at mtime 1000
    std::int64_t asked_mtime;
    bool expected;
  };
  const Case cases[] = {
      {"pending", "", 1000, true},
      {"failed", "status = 'failed'", 1000, true},
      {"finished", "status = 'done'", 1000, false},
      {"finished, file changed", "status = 'done'", 1001, true},
      {"finished by another model", "status = 'done', model_id = 'older_model'", 1000, true},
  };
  EXPECT_TRUE(needs("/none.wav", 1000));
  for (const Case &c : cases) {
    // The cases share one path, so the old row has to go first; otherwise queueing would meet the
    // row of the case before.
    sql("DELETE FROM photo_memo_transcripts");
    queue("/m.wav", 1000);
    // An empty update is skipped, as SET with nothing after it is not valid SQL.
    if (*c.update) sql(std::string("UPDATE photo_memo_transcripts SET ") + c.update);
    EXPECT_EQ(needs("/m.wav", c.asked_mtime), c.expected) << c.name;
  }
}

// A damaged list must not make the row unreadable: dismissed_json lacks its closing bracket and
// reads as empty, while the intact confirmed_json still gives both names.
TEST_F(MemoTest, BrokenListsReadEmptyAndJsonForm) {
  queue("/m.wav", 1000);
  sql("UPDATE photo_memo_transcripts SET status = 'done', transcript = 'seven', "
      "duration_ms = 2500, no_speech_prob = 0.25, dismissed_json = '[\"Bo\"', "
      "confirmed_json = '[\"Ann\",\"Cy\"]', updated_at = '2024-05-01 10:00:00'");
  // updated_at was set by hand above, since a time taken from the clock could not be compared with
  // fixed text.
  EXPECT_EQ(to_json(load("/m.wav")).dump(),
            R"({"memo_path":"/m.wav","memo_mtime_ms":1000,"model_id":"whisper_base_en_int8_v1",)"
            R"("status":"done","transcript":"seven","duration_ms":2500,"no_speech_prob":0.25,)"
            R"("truncated":false,"dismissed":[],"confirmed":["Ann","Cy"],"error":null,)"
            R"("elapsed_ms":null,"updated_at":"2024-05-01 10:00:00"})");
  EXPECT_EQ(read([](Connection &c) { return load_memo_transcript(c, "/other.wav"); }),
            std::nullopt);
}

} // namespace
} // namespace lumora::db::test
