#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "detect_fixture.hpp"
#include "fake_keyring.hpp"
#include "lib/setup.hpp"
#include "processing/core_setup.hpp"
#include "processing/engine_state.hpp"
#include "processing/index_headshots.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"

namespace lumora::detect_test {
namespace {

using testing::CommandDbTest;

// Another recogniser's references, which the loaded model cannot compare with.
const std::string kOldVersion = "adaface_ir101_ft_v2";

// A subject with a headshot of one face and a reference of the old model only.
std::int64_t headshot_subject(Library& lib, std::int64_t org, const fs::path& folder,
                              const std::string& name) {
  const fs::path headshot = folder / (name + ".png");
  write_png(headshot, astronaut_with_faces({{13, 6}}));
  const std::int64_t id = lib.insert("INSERT INTO subjects (external_id, display_name, "
                                     "organization_id, thumbnail_path) VALUES (?1, ?1, ?2, ?3)",
                                     {name, org, headshot.string()});
  lib.insert("INSERT INTO face_embeddings (subject_id, embedding, model_version) VALUES (?1, "
             "zeroblob(2048), ?2)",
             {id, kOldVersion});
  return id;
}

std::int64_t current_references(db::DbPool& pool, std::int64_t subject) {
  auto w = pool.writer();
  return db::query_scalar<std::int64_t>(
      w.conn(),
      "SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1 AND model_version = "
      "'adaface_ir101_ft_v5' AND source_image_path = (SELECT thumbnail_path FROM subjects WHERE "
      "id = ?1) AND length(embedding) = 2048 AND quality_score > 0.99",
      {subject});
}

TEST(EmbeddingHealAtStart, HealsEveryOrganizationOnceAndSaysHowMany) {
  secrets::testing::reset();
  testing::TempHome home;
  const fs::path data = home / "data" / "com.lumora.local";
  std::vector<std::int64_t> healed_subjects;
  {
    auto pool = db::DbPool::open(data / "lumora-local.db");
    Library lib(*pool);
    const std::int64_t other =
        lib.insert("INSERT INTO organizations (name) VALUES ('another club')");
    healed_subjects = {headshot_subject(lib, lib.org, home.path(), "Ada"),
                       headshot_subject(lib, lib.org, home.path(), "Ben"),
                       headshot_subject(lib, other, home.path(), "Cy")};
    lib.insert("INSERT INTO subjects (external_id, display_name, organization_id, "
               "thumbnail_path) VALUES ('Dee', 'Dee', ?1, '')",
               {other});
  }
  auto models = blob_models();
  SetupHooks hooks;
  fill_engine_hooks(hooks);
  hooks.keyring = std::make_shared<testing::FakeKeyring>();
  hooks.vault_key_file = home / "config" / "com.lumora.local" / "secrets-vault-key";
  hooks.load_local_engine = [&](AppState&) {
    return LoadedEngine{blob_engine(*models), "vyn_face_det_v1", "CPU"};
  };
  hooks.embedding_heal.first_delay = std::chrono::milliseconds(10);
  auto sink = std::make_shared<testing::RecordingSink>();
  std::unique_ptr<AppState> app = setup_app(sink, hooks);

  const auto healed_events = [&] {
    std::vector<json> out;
    for (const auto& [name, payload] : sink->events())
      if (name == "embeddings-healed") out.push_back(payload);
    return out;
  };
  for (int i = 0; i < 600 && healed_events().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(healed_events(), std::vector<json>{json(3)});
  for (std::int64_t subject : healed_subjects)
    EXPECT_EQ(current_references(*app->db, subject), 1) << subject;
  std::size_t progress = 0;
  for (const auto& [name, payload] : sink->events())
    if (name == "index-headshots-progress") ++progress;
  EXPECT_EQ(progress, 3u);

  const processing::IndexHeadshotsResult again = processing::embedding_heal(*app, *app->db, 1, {});
  EXPECT_EQ(processing::to_json(again).dump(),
            R"({"organization_id":1,"total":0,"created":0,"no_face":0,"duplicate":0,)"
            R"("errored":0,"no_thumbnail":0,"items":[]})");
  app.reset();
  secrets::testing::reset();
}

class EmbeddingHeal : public CommandDbTest {
protected:
  EmbeddingHeal() : CommandDbTest([](CommandTable&) {}), lib(*h.app.db) {}

  void use_engine() {
    models = blob_models();
    h.app.engine = blob_engine(*models);
  }
  processing::IndexHeadshotsResult heal() {
    return processing::embedding_heal(h.app, *h.app.db, lib.org, {});
  }

  Library lib;
  std::unique_ptr<testing::ModelsFolder> models;
};

TEST_F(EmbeddingHeal, EachSubjectEndsWithOneOutcomeAndOneProgressEvent) {
  use_engine();
  const std::int64_t ada = headshot_subject(lib, lib.org, dir.path(), "Ada");
  const std::int64_t gone = headshot_subject(lib, lib.org, dir.path(), "Gone");
  fs::remove(dir / "Gone.png");
  const std::int64_t blank = headshot_subject(lib, lib.org, dir.path(), "Blank");
  write_png(dir / "Blank.png", astronaut_with_faces({}));

  const json r = processing::to_json(heal());
  EXPECT_EQ(r["total"], 3);
  EXPECT_EQ(r["created"], 1);
  EXPECT_EQ(r["no_face"], 1);
  EXPECT_EQ(r["errored"], 1);
  ASSERT_EQ(r["items"].size(), 3u);
  EXPECT_EQ(r["items"][0]["subject_id"], ada);
  EXPECT_EQ(r["items"][0]["status"], "created");
  EXPECT_TRUE(r["items"][0]["error_message"].is_null());
  EXPECT_GT(r["items"][0]["face_confidence"].get<double>(), 0.99);
  EXPECT_EQ(r["items"][1]["subject_id"], gone);
  EXPECT_EQ(r["items"][1]["error_message"], "file not found: " + (dir / "Gone.png").string());
  EXPECT_EQ(r["items"][2]["subject_id"], blank);
  EXPECT_EQ(r["items"][2]["status"], "no_face");
  EXPECT_EQ(r["items"][2]["error_message"], "No face detected in this image.");
  EXPECT_EQ(current_references(*h.app.db, ada), 1);

  std::vector<json> progress;
  for (const auto& [name, payload] : h.sink->events())
    if (name == "index-headshots-progress") progress.push_back(payload);
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[1].dump(),
            json({{"organization_id", lib.org},
                  {"total", 3},
                  {"completed", 2},
                  {"current_path", (dir / "Gone.png").string()},
                  {"current_external_id", "Gone"},
                  {"status", "error"},
                  {"error_message", "file not found: " + (dir / "Gone.png").string()}})
                .dump());
}

TEST_F(EmbeddingHeal, WithoutAnEngineNothingIsInserted) {
  const fs::path headshot = dir / "Ada.png";
  write_png(headshot, astronaut_with_faces({{13, 6}}));
  lib.insert("INSERT INTO subjects (external_id, display_name, organization_id, thumbnail_path) "
             "VALUES ('Ada', 'Ada', ?1, ?2)",
             {lib.org, headshot.string()});
  const processing::IndexHeadshotsResult r = heal();
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].error_message, processing::engine_unavailable_text(h.app));
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 0);
}

TEST_F(EmbeddingHeal, ConcurrentHealsOfOneOrganizationInsertOneReferenceEach) {
  use_engine();
  std::vector<std::int64_t> subjects;
  for (const char* name : {"Ada", "Ben", "Cy", "Dee"})
    subjects.push_back(headshot_subject(lib, lib.org, dir.path(), name));
  std::uint64_t created[2] = {0, 0};
  std::thread first([&] { created[0] = heal().created; });
  std::thread second([&] { created[1] = heal().created; });
  first.join();
  second.join();
  EXPECT_EQ(created[0] + created[1], subjects.size());
  for (std::int64_t subject : subjects)
    EXPECT_EQ(current_references(*h.app.db, subject), 1) << subject;
}

} // namespace
} // namespace lumora::detect_test
