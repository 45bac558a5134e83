// Read-only commands read on a reader of the pool, so they answer while
// something else (a long import, say) holds the writer; commands that write
// still wait for it. Every call goes through the dispatcher, as from the window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.hpp"
#include "commands/command_table.hpp"
#include "commands/register_all.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// How long a read may take to answer beside a held writer: far beyond what any
// of these takes, far below forever (which is what waiting for the writer is).
constexpr auto kAnswerBound = 10s;
// How long a write must stay unanswered while the writer is held.
constexpr auto kBlockedWindow = 300ms;

// Holds the pool's writer on a thread of its own, in the middle of a write
// transaction with a row not yet committed, as an import does, until release().
class HeldWriter {
public:
  explicit HeldWriter(db::DbPool& pool) {
    thread_ = std::thread([this, &pool, release = release_.get_future()] {
      try {
        auto w = pool.writer();
        db::execute(w.conn(), "BEGIN IMMEDIATE");
        db::execute(w.conn(), "INSERT INTO organizations (name) VALUES ('Importing')");
        taken_.set_value();
        release.wait();
        db::execute(w.conn(), "ROLLBACK");
      } catch (...) {
        try {
          taken_.set_exception(std::current_exception());
        } catch (const std::future_error&) {
          // Taken already; the rollback's failure has nobody to tell.
        }
      }
    });
  }
  ~HeldWriter() {
    release();
    thread_.join();
  }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;

  // True once the writer is held (rethrows the holder's failure).
  bool taken() {
    auto f = taken_.get_future();
    if (f.wait_for(kAnswerBound) != std::future_status::ready) return false;
    f.get();
    return true;
  }
  void release() {
    if (released_) return;
    released_ = true;
    release_.set_value();
  }

private:
  std::promise<void> taken_;
  std::promise<void> release_;
  bool released_ = false;
  std::thread thread_;
};

class ReadsBesideWriter : public ::testing::Test {
protected:
  ReadsBesideWriter() : h([](CommandTable& t) { register_all_commands(t); }) {
    h.app.db = db::DbPool::open(dir / "lumora-local.db");
  }

  // The answer's JSON text; fails the test on an error answer.
  std::string ok(const std::string& name, const json& args = json::object()) {
    Answer a = h.call(name, args.dump());
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.text;
  }
  std::int64_t id_of(const std::string& name, const json& args) {
    return json::parse(ok(name, args))["id"].get<std::int64_t>();
  }

  // One of everything the read commands list, made through the commands.
  void seed() {
    org = id_of("organizations_create", {{"payload", {{"name", "Club"}}}});
    category =
        id_of("categories_create", {{"payload", {{"organization_id", org}, {"name", "Varsity"}}}});
    team =
        id_of("subcategories_create", {{"payload", {{"category_id", category}, {"name", "Home"}}}});
    subject = id_of("subjects_create", {{"payload",
                                         {{"external_id", "P1"},
                                          {"display_name", "Ana"},
                                          {"organization_id", org},
                                          {"is_staff", false},
                                          {"category_id", category},
                                          {"subcategory_id", team}}}});
    id_of("subjects_create", {{"payload",
                               {{"external_id", "P2"},
                                {"display_name", "Bo"},
                                {"organization_id", org},
                                {"is_staff", false}}}});
    job = id_of("jobs_create", {{"payload",
                                 {{"external_id", "J1"},
                                  {"name", "Game"},
                                  {"organization_id", org},
                                  {"source_folder", "/shoots/game"}}}});
    ok("assignments_create",
       {{"payload", {{"job_id", job}, {"subject_id", subject}, {"stamp_value", "Ana"}}}});
    ok("team_color_add", {{"jobId", job}, {"categoryId", category}, {"rgb", 0xFF0000}});
    ok("jobs_set_confidence_level", {{"id", job}, {"level", "medium"}});
    ok("settings_set", {{"key", "blur_sensitivity"}, {"value", "strict"}});
    h.app.db->with_writer([&](db::Connection& c) {
      db::execute(c,
                  "INSERT INTO job_photos (job_id, file_path, status) VALUES (?1, '/a.jpg', "
                  "'pending'), (?1, '/b.jpg', 'done')",
                  {job});
      db::execute(c, "INSERT INTO face_embeddings (subject_id, embedding) VALUES (?1, x'00')",
                  {subject});
    });
  }

  lumora::testing::TempDir dir;
  Harness h;
  std::int64_t org = 0, category = 0, team = 0, subject = 0, job = 0;
};

struct CommandCall {
  std::string name;
  json args;
};

TEST_F(ReadsBesideWriter, ReadCommandsAnswerWhileTheWriterIsHeld) {
  seed();
  const std::vector<CommandCall> reads = {
      {"organizations_list", json::object()},
      {"organizations_get", {{"id", org}}},
      {"categories_list", {{"organizationId", org}}},
      {"subcategories_list", {{"categoryId", category}}},
      {"subcategories_list_by_org", {{"organizationId", org}}},
      {"subjects_list_by_org", {{"organizationId", org}}},
      {"subjects_list_by_category", {{"categoryId", category}}},
      {"subjects_list_by_subcategory", {{"subcategoryId", team}}},
      {"subjects_list_uncategorized", {{"organizationId", org}}},
      {"subjects_count_uncategorized", {{"organizationId", org}}},
      {"subjects_external_ids_with_prefix", {{"organizationId", org}, {"prefix", "P"}}},
      {"subjects_get", {{"id", subject}}},
      {"subjects_count", json::object()},
      {"jobs_list", json::object()},
      {"jobs_list_by_org", {{"organizationId", org}}},
      {"jobs_get", {{"id", job}}},
      {"jobs_for_source_folder", {{"path", "/shoots/game"}}},
      {"jobs_auto_threshold", {{"id", job}}},
      {"assignments_list_for_job", {{"jobId", job}}},
      {"team_color_status", {{"jobId", job}}},
      {"settings_get", {{"key", "blur_sensitivity"}}},
      {"settings_list", json::object()},
      {"templates_get_job", {{"jobId", job}}},
      {"templates_get_org", {{"organizationId", org}}},
      {"templates_app_default", json::object()},
      {"templates_effective_for_job", {{"jobId", job}}},
      {"templates_effective_for_org", {{"organizationId", org}}},
      {"processing_job_match_summary", {{"jobId", job}}},
      {"processing_job_match_summary", json::object()},
      {"processing_subject_embedding_counts", json::object()},
  };
  // Each answer with the writer free, to hold the answers beside it against.
  std::vector<std::string> expected;
  for (const CommandCall& c : reads)
    expected.push_back(ok(c.name, c.args));

  HeldWriter held(*h.app.db);
  ASSERT_TRUE(held.taken());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const CommandCall& c = reads[i];
    auto answer = h.start(c.name, c.args.dump());
    ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready)
        << c.name << " " << c.args.dump() << " waited for the held writer";
    Answer a = answer.get();
    EXPECT_TRUE(a.ok) << c.name << ": " << a.text;
    // Committed rows only: the holder's uncommitted organization is not seen.
    EXPECT_EQ(a.text, expected[i]) << c.name << " " << c.args.dump();
  }
}

TEST_F(ReadsBesideWriter, WriteCommandsWaitForTheWriterWhileReadsGoOn) {
  seed();
  const std::vector<CommandCall> writes = {
      {"organizations_create", {{"payload", {{"name", "Late"}}}}},
      {"settings_set", {{"key", "blur_sensitivity"}, {"value", "off"}}},
      {"jobs_set_match_scope", {{"id", job}, {"scope", "global"}}},
      {"subjects_delete", {{"id", subject}}},
  };
  for (const CommandCall& c : writes) {
    HeldWriter held(*h.app.db);
    ASSERT_TRUE(held.taken());
    auto write = h.start(c.name, c.args.dump());
    EXPECT_EQ(write.wait_for(kBlockedWindow), std::future_status::timeout)
        << c.name << " answered while the writer was held";
    // A read goes past the waiting write.
    auto read = h.start("subjects_count", "{}");
    ASSERT_EQ(read.wait_for(kAnswerBound), std::future_status::ready)
        << "subjects_count waited behind " << c.name;
    EXPECT_TRUE(read.get().ok);

    held.release();
    ASSERT_EQ(write.wait_for(kAnswerBound), std::future_status::ready)
        << c.name << " never answered after the writer was released";
    Answer a = write.get();
    EXPECT_TRUE(a.ok) << c.name << ": " << a.text;
  }
  // Each write landed once the writer was free; the holder's row never did.
  EXPECT_EQ(ok("organizations_list").find("Importing"), std::string::npos);
  EXPECT_NE(ok("organizations_list").find("Late"), std::string::npos);
  EXPECT_EQ(ok("settings_get", {{"key", "blur_sensitivity"}}), "\"off\"");
  EXPECT_EQ(h.app.db->with_reader([&](db::Connection& c) {
    return db::query_scalar<std::string>(c, "SELECT match_scope FROM jobs WHERE id = ?1", {job});
  }),
            "global");
  EXPECT_EQ(ok("subjects_get", {{"id", subject}}), "null");
}

} // namespace
} // namespace lumora
