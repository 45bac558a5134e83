// Reads the catalog shares: instances by role, assets by hash, file facts.
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "db/catalog.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/volume_identity.hpp"
#include "temp_home.hpp"

namespace lumora::processing::catalog {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempHome;

// The three rows go in as raw, original, jpeg, which is also their path order (a/, b/, z/), so the
// expected jpeg, original, raw can come from neither insertion nor path order. Sorting by file
// name would put AAA.jpg first and fail as well.
TEST(CatalogLookups, InstancesComeInRoleOrderAndMissingRowsAreNothing) {
  TempHome home;
  auto pool = db::DbPool::open(home / "lumora-local.db");
  auto w = pool->writer();
  // The reference belongs to the writer, so the writer must stay in scope for as long as the
  // connection is used.
  auto& c = w.conn();
  const auto vol = db::cat_volume_upsert(c, "u", "CARD", "/media/ann/CARD", std::nullopt);
  const auto a = db::cat_asset_insert(c, std::string(64, 'a'), 1700000000);
  // This asset gets no instance, so its list must come back empty rather than as an error.
  const auto lonely = db::cat_asset_insert(c, std::string(64, 'b'), std::nullopt);
  db::cat_instance_upsert(c, a, vol, "a/RAW.NEF", "RAW.NEF", 3, "raw");
  db::cat_instance_upsert(c, a, vol, "b/AAA.jpg", "AAA.jpg", 2, "original");
  db::cat_instance_upsert(c, a, vol, "z/ZZZ.JPG", "ZZZ.JPG", 1, "jpeg");
  std::vector<std::string> roles;
  for (const auto& i : db::cat_instances_of_asset(c, a))
    roles.push_back(i.role);
  EXPECT_EQ(roles, (std::vector<std::string>{"jpeg", "original", "raw"}));
  EXPECT_TRUE(db::cat_instances_of_asset(c, lonely).empty());

  const auto asset = db::cat_asset_by_hash(c, std::string(64, 'a'));
  // A fatal check, because the next lines dereference the optional.
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->id, a);
  EXPECT_EQ(asset->capture_at, 1700000000);
  EXPECT_EQ(db::cat_asset_by_hash(c, std::string(64, 'c')), std::nullopt);

  const json asset_json = db::to_json(*asset);
  std::vector<std::string> keys;
  for (const auto& [k, v] : asset_json.items())
    keys.push_back(k);
  // The keys are compared as a list, so their order counts as well as their names: a JSON type
  // that sorted keys would start with capture_at and fail.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "content_hash", "capture_at", "width", "height",
                                            "rating", "color_label", "keywords", "people",
                                            "created_at", "updated_at"}));
  // Width was never given, and it must appear as null instead of being left out.
  EXPECT_TRUE(asset_json["width"].is_null());
}

TEST(CatalogLookups, VolumesOrderByLabelBytesAndThoseWithoutAMountAreOffline) {
  TempHome home;
  auto pool = db::DbPool::open(home / "lumora-local.db");
  auto w = pool->writer();
  // Uppercase ASCII letters sort before lowercase ones, so Zed lands between Alpha and alpha; a
  // sort that ignored case would put it last.
  for (const char* label : {"beta", "Alpha", "alpha", "Zed"})
    db::cat_volume_upsert(w.conn(), std::string("u-") + label, label, "/media/ann/x", 1);
  // The upsert above was handed a path for each label, so the missing mount is made directly in
  // SQL.
  db::execute(w.conn(), "UPDATE cat_volumes SET mount_path = NULL WHERE label = 'Zed'");
  std::vector<std::string> labels;
  for (const auto& v : processing::catalog::catalog_volumes_list(w.conn())) {
    labels.push_back(v.label);
    EXPECT_FALSE(v.is_online) << v.label;
    if (v.label == "Zed") {
      const auto j = db::to_json(v);
      EXPECT_TRUE(j["mount_path"].is_null());
      EXPECT_EQ(j.back(), false); // is_online comes last
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Alpha", "Zed", "alpha", "beta"}));
}

class ContentHash : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture object per test, so tests can reuse names such as f without
  // meeting each other's files.
  TempHome home;
};

TEST_F(ContentHash, HashesTheWholeContentAcrossReadPieces) {
  const std::string big(3 * 1024 * 1024 + 5, 'x'); // pieces of 1 MiB and a tail
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& [bytes, hex] : cases) {
    // Both cases share one path, so the second digest has to come from the new content and not
    // from anything remembered for that path.
    lumora::testing::write_file(home / "f", bytes);
    EXPECT_EQ(file_sha256_hex(home / "f"), hex) << bytes.size();
  }
  lumora::testing::write_file(home / "big", big);
  const std::string hex = file_sha256_hex(home / "big");
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Same length, different final byte: a reader that dropped the 5-byte tail after the third full
  // piece would give both files one digest.
  lumora::testing::write_file(home / "big2", big.substr(0, big.size() - 1) + "y");
  EXPECT_NE(file_sha256_hex(home / "big2"), hex); // the last byte counts
}

TEST_F(ContentHash, APathThatIsNoReadableFileFailsOnlyItsOwnHash) {
  // Opening a FIFO for reading normally waits for a writer, so a hash that opened it plainly would
  // hang the whole test run.
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  fs::create_directory(home / "folder");
  struct Case {
    fs::path path;
    std::string text;
  } cases[] = {
      {home / "gone.jpg", "open " + (home / "gone.jpg").string() + ": No such file or directory"},
      {home / "fifo", "open " + (home / "fifo").string() + ": not a regular file"},
      {home / "folder", "open " + (home / "folder").string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    try {
      file_sha256_hex(c.path); // a FIFO without a writer must not block
      ADD_FAILURE() << c.path << " hashed";
    } catch (const ChainedError& e) {
      // The outer error names only the path; the reason sits in its cause, and error_chain_text
      // joins the two with a colon.
      EXPECT_EQ(std::string(e.what()), "open " + c.path.string());
      EXPECT_EQ(error_chain_text(e), c.text);
    }
  }
}

TEST_F(ContentHash, ModificationTimesAreWholeSecondsSince1970) {
  const fs::path f = home / "f";
  lumora::testing::write_file(f, "x");
  auto set_time = [&](long sec, long usec) {
    const timeval times[2] = {{sec, usec}, {sec, usec}};
    // A fatal check inside a lambda leaves only the lambda, so the loop below would still go on to
    // its comparison.
    ASSERT_EQ(::utimes(f.c_str(), times), 0);
  };
  // Fractions are dropped, so 1.9 s gives 1. The last row is half a second before 1970; cutting it
  // toward zero would give 0, a valid time, so it must yield no value instead.
  const std::tuple<long, long, std::optional<std::int64_t>> cases[] = {
      {1, 900000, 1},
      {0, 0, 0},
      {1700000000, 5, 1700000000},
      {-1, 500000, std::nullopt}, // before 1970
  };
  for (const auto& [sec, usec, expected] : cases) {
    set_time(sec, usec);
    EXPECT_EQ(file_mtime_secs(f), expected) << sec << "." << usec;
  }
  EXPECT_EQ(file_mtime_secs(home / "gone"), std::nullopt);
}

} // namespace
} // namespace lumora::processing::catalog
