// The catalog tasks' shared flags, progress payload and ingest result.
#include "processing/catalog/task_state.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app_state.hpp"

namespace lumora::processing::catalog {
namespace {

// Keeps the order in which the object is walked, so that comparing the list checks the order of
// the keys as well as their presence.
std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items())
    keys.push_back(k);
  return keys;
}

// Stores the name as a string of its own, because a string_view may point at text that is gone
// when the test looks at it.
struct RecordingSink : EventSink {
  void emit(std::string_view name, const json& payload) override {
    events.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, json>> events;
};

TEST(CatalogTaskState, ACancelledIngestStillWritesAllItsKeysInOrder) {
  IngestResult r;
  r.root = "/media/ann/CARD/DCIM";
  r.volume_label = "CARD";
  r.files_seen = 12;
  r.cancelled = true;
  const json j = to_json(r);
  EXPECT_EQ(keys_of(j),
            (std::vector<std::string>{"root", "volume_label", "files_seen", "groups", "new_assets",
                                      "existing_assets", "instances_written", "skipped_unchanged",
                                      "cancelled", "orphans_removed", "pruned_missing",
                                      "derivative_errors", "hash_errors"}));
  // Adds the values to the check of the keys: counters that were never set are written as 0 and
  // empty lists as [], none left out.
  EXPECT_EQ(j.dump(), R"({"root":"/media/ann/CARD/DCIM","volume_label":"CARD","files_seen":12,)"
                      R"("groups":0,"new_assets":0,"existing_assets":0,"instances_written":0,)"
                      R"("skipped_unchanged":0,"cancelled":true,"orphans_removed":0,)"
                      R"("pruned_missing":0,"derivative_errors":[],"hash_errors":[]})");
}

TEST(CatalogTaskState, ProgressGoesOutAsOneEventWithCurrentNeverNull) {
  auto sink = std::make_shared<RecordingSink>();
  AppState app(sink);
  // An absent current goes out as an empty string, so the receiver can read it as text without a
  // null check.
  emit_catalog_ingest_progress(app, CatalogIngestProgress{"hashing", 3, 0, std::nullopt});
  emit_catalog_ingest_progress(app, "walking", 1, 9, "DCIM/1.JPG");
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[0].first, "catalog-ingest-progress");
  EXPECT_EQ(sink->events[0].second.dump(),
            R"({"phase":"hashing","done":3,"total":0,"current":""})");
  EXPECT_EQ(sink->events[1].second.dump(),
            R"({"phase":"walking","done":1,"total":9,"current":"DCIM/1.JPG"})");
}

TEST(CatalogTaskState, OnlyOneClaimOfTheBusyFlagHoldsAtATime) {
  {
    CatalogTaskClaim first;
    EXPECT_TRUE(first.taken());
    // A claim on a held flag neither waits nor throws. It is constructed all the same, so a task
    // must ask taken() before it starts.
    CatalogTaskClaim second;
    EXPECT_FALSE(second.taken());
  }
  // The flag is released when the claim goes out of scope, with no call to forget on an early
  // return.
  EXPECT_FALSE(catalog_busy.load());
  CatalogTaskClaim again;
  EXPECT_TRUE(again.taken());
}

} // namespace
} // namespace lumora::processing::catalog
