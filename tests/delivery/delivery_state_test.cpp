// The delivery state the send log gives photos, the reset of its marks and
// the rebuild of a past send's files, through the dispatcher over a real
// database and files written by each test.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "command_test.hpp"
#include "commands/ftp/ftp.hpp"
#include "db/query.hpp"
#include "fixtures.hpp"
#include "ftp/send_records.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
namespace fx = imaging::fixtures;
using ftp::OutcomeRow;

// An outcome for a delivered file. The size matters only where the file exists on disk or a test
// compares it, so most callers keep the default.
OutcomeRow sent(const std::string& path, std::uint64_t bytes = 10) {
  return {path, bytes, true, std::nullopt, {}, {}, {}};
}
// An outcome for a file that did not arrive: no bytes, and the error as the server or engine gave
// it, possibly over several lines.
OutcomeRow failed(const std::string& path, const std::string& error) {
  return {path, 0, false, error, {}, {}, {}};
}

// A 2 × 2 JPEG taken at the given EXIF time ("YYYY:MM:DD HH:MM:SS"); padding
// grows it the way a rewritten caption does.
void photo(const fs::path& path, const std::string& taken, std::size_t padding = 0) {
  // The orientation and date are the only metadata set here. The 12 samples are 2 × 2 pixels of
  // three channels, all mid-grey.
  fx::ExifFields fields;
  fields.orientation = 1;
  fields.exif_entries = fx::date_entries(taken);
  fx::Bytes bytes = fx::jpeg(2, 2, fx::Bytes(12, 128), fx::exif_block(fields));
  // The zeros go after the end of the JPEG data, so the file grows while its picture and EXIF time
  // stay the same.
  bytes.insert(bytes.end(), padding, 0);
  fx::write(path, bytes);
}

// Sets access and modification time to a whole second, so a stamp can be written down in advance.
// The assertion leaves only this helper on failure; the calling test goes on.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// One row of the send log, defaulting to a finished, successful send that recorded nothing about
// its files. Tests name just the fields they care about, and designated initialisers must keep the
// order declared here.
struct SendRow {
  std::string status = "success";
  std::string started_at = "2026-01-01 10:00:00";
  std::vector<OutcomeRow> outcomes = {};
  std::optional<std::string> error = std::nullopt;
  std::string file_paths_json = "[]";
  std::string stamps_json = "{}";
  std::string recipe_json = "{}";
  std::string destination = "Desk";
};

// Puts sends and renames straight into the log and asks for the state through the commands, so
// each test controls times and contents exactly.
class DeliveryState : public testing::CommandDbTest {
protected:
  DeliveryState() : CommandDbTest(register_ftp) {}

  // The start time is bound to finished_at as well, so a finished_at expected in a test is the
  // started_at it passed in. The new id is read on the same connection that inserted the row, as
  // SQLite keeps it per connection.
  std::int64_t add_send(const SendRow& s) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO ftp_sends (destination_name, destination_host, status, error, "
                "file_paths_json, started_at, finished_at, outcomes_json, recipe_json, "
                "source_stamps_json) VALUES (?1, 'h', ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8)",
                {s.destination, s.status, s.error, s.file_paths_json, s.started_at,
                 ftp::outcome_rows_to_json(s.outcomes), s.recipe_json, s.stamps_json});
    return db::query_scalar<std::int64_t>(w.conn(), "SELECT last_insert_rowid()", {});
  }
  void add_rename(const std::string& from, const std::string& to, const std::string& at) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO path_renames (old_path, new_path, renamed_at) VALUES (?1, ?2, ?3)",
                {from, to, at});
  }
  json state(const std::vector<std::string>& paths) {
    return ok("ftp_delivery_state", {{"paths", paths}});
  }
  // Returns the stored column as text, so tests can see which path a reset recorded and that it
  // was recorded once.
  std::string resets(std::int64_t id) {
    auto w = h.app.db->writer();
    return db::query_scalar<std::string>(
        w.conn(), "SELECT reset_sources_json FROM ftp_sends WHERE id = ?1", {id});
  }
  std::string in_dir(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(DeliveryState, RenamesAreFollowedFromTheSendOnInTheOrderRecorded) {
  // The send happens at 10:00. The rename of a to b at 09:00 came before it and must be ignored,
  // while a to c and then c to d came after, so the mark ends at d alone.
  const std::string a = in_dir("a.jpg"), b = in_dir("b.jpg"), c = in_dir("c.jpg"),
                    d = in_dir("d.jpg");
  add_send({.outcomes = {sent(a)}});
  add_rename(a, b, "2026-01-01 09:00:00"); // before the send: not this photo's move
  add_rename(a, c, "2026-01-01 11:00:00");
  add_rename(c, d, "2026-01-02 08:00:00");
  EXPECT_EQ(state({a, b, c, d}).dump(),
            R"({"sent":{")" + d +
                R"(":[{"destination":"Desk","finished_at":"2026-01-01 10:00:00"}]},"failed":{}})");
  // The old name has lost its mark, and both keys are present even when there is nothing to
  // report.
  EXPECT_EQ(state({a}).dump(), R"({"sent":{},"failed":{}})");
  EXPECT_EQ(state({}).dump(), R"({"sent":{},"failed":{}})");

  // A chain is followed for 64 renames and no further.
  const std::string r0 = in_dir("r0.jpg");
  // All 70 renames bear the same time, so only the order they were recorded in can link them. From
  // r0, 64 steps end at r64, which is where the mark stays.
  add_send({.outcomes = {sent(r0)}});
  for (int i = 0; i < 70; ++i)
    add_rename(in_dir("r" + std::to_string(i) + ".jpg"),
               in_dir("r" + std::to_string(i + 1) + ".jpg"), "2026-01-03 00:00:00");
  EXPECT_EQ(state({in_dir("r64.jpg")})["sent"].size(), 1u);
  EXPECT_TRUE(state({in_dir("r65.jpg"), in_dir("r70.jpg")})["sent"].empty());
}

TEST_F(DeliveryState, TheNewestCountedOutcomeDecidesFailureWhileEveryDeliveryIsListed) {
  const std::string p = in_dir("p.jpg"), q = in_dir("q.jpg");
  // The two photos cross over: p is delivered and then fails, q fails and is then delivered. So p
  // is listed under both keys and q only as sent.
  add_send({.started_at = "2026-01-01 10:00:00",
            .outcomes = {sent(p), failed(q, "STOR q\n550")},
            .destination = "Old"});
  add_send({.status = "partial",
            .started_at = "2026-01-02 10:00:00",
            .outcomes = {failed(p, "  451 aborted  \nmore"), sent(q)},
            .destination = "New"});
  // The newest record for q is a failure, but its send is still running and therefore does not
  // count.
  add_send(
      {.status = "running", .started_at = "2026-01-03 10:00:00", .outcomes = {failed(q, "x")}});
  const json s = state({p, q});
  EXPECT_EQ(s["sent"][p].dump(), R"([{"destination":"Old","finished_at":"2026-01-01 10:00:00"}])");
  // The error is reduced to its first line with the outer spaces removed: "  451 aborted  \nmore"
  // becomes "451 aborted".
  EXPECT_EQ(s["failed"][p].dump(),
            R"({"destination":"New","finished_at":"2026-01-02 10:00:00","error":"451 aborted"})");
  EXPECT_EQ(s["sent"][q].dump(), R"([{"destination":"New","finished_at":"2026-01-02 10:00:00"}])");
  EXPECT_FALSE(s["failed"].contains(q));
  // The older status command must give the same answer as the sent half of the state.
  EXPECT_EQ(ok("ftp_sent_status", {{"paths", {p, q}}}), s["sent"]);
}

TEST_F(DeliveryState, AFailedSendWithoutOutcomesFailsEveryFileItListed) {
  const std::string a = in_dir("a.jpg"), b = in_dir("b.jpg");
  const json list = json::array({a, b});
  // The send failed before it recorded any outcome, so each path it listed takes the failure and
  // the first line of the send's error.
  add_send({.status = "failed",
            .error = "530 Login incorrect.\nserver said no",
            .file_paths_json = list.dump()});
  // A successful send without outcomes proves nothing about its file, so c.jpg is neither sent nor
  // failed. The CSV export treats the same case differently and reports such files as ok.
  add_send({.status = "success",
            .started_at = "2026-01-04 00:00:00",
            .file_paths_json = json::array({in_dir("c.jpg")}).dump()});
  const json s = state({a, b, in_dir("c.jpg")});
  EXPECT_TRUE(s["sent"].empty());
  ASSERT_EQ(s["failed"].size(), 2u);
  EXPECT_EQ(s["failed"][a]["error"], "530 Login incorrect.");
  EXPECT_EQ(s["failed"][b]["destination"], "Desk");
}

TEST_F(DeliveryState, AStampedPhotoKeepsItsMarkThroughMetadataEditsButNotAnotherPicture) {
  const fs::path p = dir / "frame.jpg";
  photo(p, "2025:06:01 10:00:00");
  // This is 10:00:00 on 1 June 2025 in UTC, the same clock reading as the EXIF time. The stamp
  // below holds it in milliseconds for the file time and in seconds for the time taken.
  set_mtime(p, 1'748'772'000);
  const auto size = fs::file_size(p);
  // The stamp is stored under the source's path and describes the file as it was when sent. A null
  // subsec_ms stands for a photo without fractions of a second.
  const std::string stamps = json{
      {p.string(),
       {{"size", size},
        {"mtime_ms", 1'748'772'000'000LL},
        {"taken", 1'748'772'000LL},
        {"subsec_ms", nullptr}}}}.dump();
  add_send({.started_at = "2025-06-02 10:00:00",
            .outcomes = {sent(p.string(), size)},
            .stamps_json = stamps});
  // File and stamp agree in every value.
  EXPECT_EQ(state({p.string()})["sent"].size(), 1u);
  // The size is now 500 bytes larger and the file time is new, but the time taken is unchanged, so
  // it is still the photo that was sent.
  photo(p, "2025:06:01 10:00:00", 500); // a caption written since
  EXPECT_EQ(state({p.string()})["sent"].size(), 1u);
  // Without padding the size is back to the stamped one, so size alone would accept this file. The
  // time taken is 7 seconds later, and that makes it another picture: the path has neither mark.
  photo(p, "2025:06:01 10:00:07"); // another frame under the same name
  const json s = state({p.string()});
  EXPECT_TRUE(s["sent"].empty());
  EXPECT_TRUE(s["failed"].empty());
}

TEST_F(DeliveryState, WithoutAStampAChangedByteCopyCountsOnlyWhenTakenNearTheSend) {
  // Nothing in this recipe alters the files, so the bytes sent should equal the source's size.
  // That makes a differing size a sign that the source has changed since.
  ftp::SendRecipe recipe;
  recipe.version = 2;
  recipe.sharpen = "off";
  struct Case {
    const char* name;
    std::string taken;
    bool counted;
  } cases[] = {
      {"near.jpg", "2025:06:02 08:00:00", true},   // within 48 hours of the send
      {"later.jpg", "2025:06:05 10:00:00", false}, // taken days after: another photo
  };
  // Each file needs an entry in the recipe, even one with nothing set.
  for (const Case& c : cases)
    recipe.files[in_dir(c.name)] = {};
  std::vector<OutcomeRow> outcomes;
  for (const Case& c : cases) {
    // The outcome records 1 byte, which neither file matches, so the time taken has to decide. The
    // send is at 10:00 on 1 June: near.jpg was taken 22 hours after it and counts, later.jpg 96
    // hours after it and does not.
    photo(dir / c.name, c.taken, 300); // grown since, written after the send
    outcomes.push_back(sent(in_dir(c.name), 1));
  }
  add_send({.started_at = "2025-06-01 10:00:00",
            .outcomes = outcomes,
            .recipe_json = ftp::send_recipe_to_json(recipe)});
  const json s = state({in_dir("near.jpg"), in_dir("later.jpg")});
  for (const Case& c : cases)
    EXPECT_EQ(s["sent"].contains(in_dir(c.name)), c.counted) << c.name;
}

TEST_F(DeliveryState, AResetMarksEveryCountedRecordOnceAndIsFinal) {
  const std::string p = in_dir("p.jpg"), moved = in_dir("moved.jpg"), other = in_dir("o.jpg");
  // Three records concern p, two deliveries and a failure. The first send also carries another
  // photo, which shows that a reset touches single files and not whole sends.
  const auto s1 =
      add_send({.started_at = "2026-01-01 10:00:00", .outcomes = {sent(p), sent(other)}});
  const auto s2 = add_send({.started_at = "2026-01-02 10:00:00", .outcomes = {sent(p)}});
  const auto s3 = add_send({.started_at = "2026-01-03 10:00:00", .outcomes = {failed(p, "550")}});
  add_rename(p, moved, "2026-01-04 10:00:00");
  // The answer counts photos, not records: one photo is reset although three sends are marked.
  EXPECT_EQ(ok("ftp_marks_reset", {{"paths", {moved}}}), 1);
  // Each send stores the path it knew, p, and not the present name the reset was asked for. The
  // rename has to be followed backwards to find it.
  const std::string marked = json::array({p}).dump();
  EXPECT_EQ(resets(s1), marked);
  EXPECT_EQ(resets(s2), marked);
  EXPECT_EQ(resets(s3), marked);
  const json s = state({moved, other});
  EXPECT_FALSE(s["sent"].contains(moved));
  EXPECT_FALSE(s["failed"].contains(moved));
  EXPECT_TRUE(s["sent"].contains(other)); // not asked for, keeps its mark
  // Nothing is left to reset, so the count is 0 and the stored list does not gain a second entry.
  EXPECT_EQ(ok("ftp_marks_reset", {{"paths", {moved}}}), 0);
  EXPECT_EQ(resets(s1), marked);
  EXPECT_EQ(ok("ftp_marks_reset", {{"paths", json::array()}}), 0);
  // A later send marks the photo again.
  add_send({.started_at = "2026-01-05 10:00:00", .outcomes = {sent(moved)}});
  // The reset covers only the records that existed then, so a new delivery under the present name
  // counts as usual.
  EXPECT_EQ(state({moved})["sent"].size(), 1u);
}

// Sends finish, new ones arrive and the database file itself can be another
// between two calls: each answer reads the log as it is then.
TEST_F(DeliveryState, EachCallSeesTheLogAsItIsNow) {
  const std::string p = in_dir("p.jpg"), q = in_dir("q.jpg");
  const fs::path db_path = dir / "lumora-local.db";
  // Completes a send in place. The row keeps its id and start time, so an answer remembered by id
  // alone would be out of date.
  const auto finish = [&](std::int64_t id, const std::vector<OutcomeRow>& outcomes) {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "UPDATE ftp_sends SET status = 'success', outcomes_json = ?1 WHERE id = ?2",
                {ftp::outcome_rows_to_json(outcomes), id});
  };
  // The steps build on one another and must run in this order. Each changes the log and then names
  // the paths expected under sent and failed.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> sent, failed;
  } steps[] = {
      {"a send still running counts for nothing", [&] { add_send({.status = "running"}); }, {}, {}},
      {"the same send once it finished", [&] { finish(1, {sent(p)}); }, {p}, {}},
      {"another database at the same path, its send 1 alike but for the file",
       [&] {
         // The pool is closed before its file is moved away. Opening the same path then makes a
         // new, empty database, in which the next send is given id 1 again.
         h.app.db.reset();
         fs::rename(db_path, dir / "earlier.db"); // kept, so its inode is not handed on
         h.app.db = db::DbPool::open(db_path);
         add_send({.status = "running"});
         // Path, send id, status and start time now all match the earlier database. Only the
         // outcome differs, so an answer for p here would come from the old log.
         finish(1, {sent(q)});
       },
       {q},
       {}},
      {"a newer send that failed",
       [&] { add_send({.started_at = "2026-01-02 10:00:00", .outcomes = {failed(q, "550")}}); },
       {q},
       {q}},
  };
  // The same question is asked after each change, so any difference in the answer comes from the
  // log alone.
  for (const Step& step : steps) {
    step.change();
    const json s = state({p, q});
    std::vector<std::string> sent_keys, failed_keys;
    for (const auto& [path, marks] : s["sent"].items())
      sent_keys.push_back(path);
    for (const auto& [path, mark] : s["failed"].items())
      failed_keys.push_back(path);
    EXPECT_EQ(sent_keys, step.sent) << step.what;
    EXPECT_EQ(failed_keys, step.failed) << step.what;
  }
}

// Adds the rebuild of a past send from its stored recipe. Neither folder is created here: the
// output is two levels deep, so a successful rebuild has to make both levels.
class Rerender : public DeliveryState {
protected:
  std::int64_t send_with(const ftp::SendRecipe& recipe) {
    return add_send({.recipe_json = ftp::send_recipe_to_json(recipe)});
  }
  fs::path shoot = dir / "shoot";
  fs::path out = dir / "rebuilt" / "nested";
};

TEST_F(Rerender, WholeRunRefusalsWriteNothing) {
  ftp::SendRecipe newer;
  newer.version = 3;
  newer.files[in_dir("a.jpg")] = {};
  // The version is set again in the stored JSON, so the record says 3 whatever number the
  // serialiser writes.
  json newer_doc = json::parse(ftp::send_recipe_to_json(newer));
  newer_doc["version"] = 3;
  const std::string newer_json = newer_doc.dump();
  ftp::SendRecipe marked;
  marked.version = 2;
  marked.files[in_dir("a.jpg")] = {};
  // No test file is written at this path, so the watermark image is missing when the rebuild looks
  // for it.
  marked.watermark = watermark::WatermarkSpec{in_dir("gone.png"), "bottom-right", 80, 20};
  // A version 2 recipe that lists no files gives nothing to rebuild, and is refused with the same
  // words as a send with no recipe.
  ftp::SendRecipe empty;
  empty.version = 2;
  struct Case {
    std::int64_t id;
    std::string error;
  } cases[] = {
      {add_send({}), "this send predates delivery recipes, so its render cannot be reproduced"},
      {send_with(empty), "this send predates delivery recipes, so its render cannot be reproduced"},
      {add_send({.recipe_json = newer_json}),
       "this send was recorded by a newer version of Lumora (3), which this one "
       "cannot reproduce"},
      {send_with(marked), "the watermark image used for this send is no longer at " +
                              in_dir("gone.png") +
                              " — re-rendering would produce unmarked files, which is not what "
                              "was sent"},
      {999, "send 999 not found"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(err("ftp_send_rerender", {{"sendId", c.id}, {"outDir", out.string()}}), c.error);
  // Each refusal must come before the output folder is made, so not even its parent may exist.
  EXPECT_FALSE(fs::exists(dir / "rebuilt"));
}

TEST_F(Rerender, EveryFileGetsItsOwnPathAndNoSourceIsReplaced) {
  fs::create_directories(shoot);
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
    photo(shoot / n, "2025:06:01 10:00:00");
  ftp::SendRecipe recipe;
  recipe.version = 2;
  recipe.sharpen = "off";
  // Two files want the same name, and b is added before a. The rows still come in path order, so a
  // gets same.jpg and b gets same-2.jpg.
  recipe.files[(shoot / "b.jpg").string()] = {std::nullopt, std::nullopt, "same.jpg"};
  recipe.files[(shoot / "a.jpg").string()] = {std::nullopt, std::nullopt, "same.jpg"};
  // A blank name counts as none, and the file keeps its source's name, c.jpg.
  recipe.files[(shoot / "c.jpg").string()] = {std::nullopt, std::nullopt, "  "};
  // This source was never written. It must fail in its own row and leave the other three to be
  // rebuilt.
  recipe.files[(shoot / "gone.jpg").string()] = {};
  const auto id = send_with(recipe);
  const json rows = ok("ftp_send_rerender", {{"sendId", id}, {"outDir", out.string()}});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["source_path"], (shoot / "a.jpg").string());
  EXPECT_EQ(rows[0]["written_path"], (out / "same.jpg").string());
  EXPECT_EQ(rows[1]["written_path"], (out / "same-2.jpg").string());
  EXPECT_EQ(rows[2]["written_path"], (out / "c.jpg").string());
  EXPECT_TRUE(rows[3]["written_path"].is_null());
  EXPECT_EQ(rows[3]["error"], "source file is no longer on disk");
  // Copies of a pass-through recipe are byte for byte.
  EXPECT_EQ(testing::read_file(out / "same.jpg"), testing::read_file(shoot / "a.jpg"));
  EXPECT_EQ(testing::read_file(out / "same-2.jpg"), testing::read_file(shoot / "b.jpg"));

  // A second run into the same folder replaces the first run's files.
  EXPECT_EQ(ok("ftp_send_rerender", {{"sendId", id}, {"outDir", out.string()}}), rows);

  // Into the sources' own folder, a name that is another source fails its row.
  ftp::SendRecipe onto;
  onto.version = 2;
  onto.sharpen = "off";
  // Here d would be written over a.jpg, which this send also reads. Numbering settles a clash
  // between two outputs, but a clash with a source is refused.
  onto.files[(shoot / "d.jpg").string()] = {std::nullopt, std::nullopt, "a.jpg"};
  onto.files[(shoot / "a.jpg").string()] = {std::nullopt, std::nullopt, "x.jpg"};
  const std::string before = testing::read_file(shoot / "a.jpg");
  const json into =
      ok("ftp_send_rerender", {{"sendId", send_with(onto)}, {"outDir", shoot.string()}});
  // The rows are again in path order: first a, written as x.jpg, then d, which fails.
  EXPECT_EQ(into[0]["written_path"], (shoot / "x.jpg").string());
  EXPECT_TRUE(into[1]["written_path"].is_null());
  EXPECT_NE(into[1]["error"].get<std::string>().find("one of this send's own photos"),
            std::string::npos);
  // The refused row must leave the source's bytes as they were.
  EXPECT_EQ(testing::read_file(shoot / "a.jpg"), before);
}

} // namespace
} // namespace lumora
