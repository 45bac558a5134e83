/*
 * Checks how file extensions are sorted into decodable, raw and metadata-only lists. The first
 * test goes through the registered command and compares its JSON answer with the full table; the
 * second calls sort_formats with a short table and its own predicates, to fill the metadata-only
 * list that the full table leaves empty. Whole vectors are compared, so order counts too.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command_harness.hpp"
#include "commands/formats.hpp"

namespace lumora {
namespace {

std::vector<std::string> texts(const json& list) { return list.get<std::vector<std::string>>(); }

TEST(FormatsSupported, EveryTableEntryOnceFirstTwelveDecodableRestRaw) {
  lumora::testing::Harness harness{register_formats};
  Answer a = harness.call("formats_supported", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  const json answer = json::parse(a.text);

  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"decodable", "metadata_only", "raw"}));

  const auto table = supported_format_table();
  ASSERT_EQ(table.size(), 40u);
  const std::vector<std::string> first(table.begin(), table.begin() + 12);
  const std::vector<std::string> rest(table.begin() + 12, table.end());
  EXPECT_EQ(texts(answer["decodable"]), first);
  EXPECT_EQ(texts(answer["raw"]), rest);
  EXPECT_TRUE(answer["metadata_only"].empty());

  // A multiset keeps duplicates, which a set would hide: 40 entries in total and one of each table
  // entry mean that no extension is lost or listed twice.
  std::multiset<std::string> seen;
  for (const char* key : {"decodable", "metadata_only", "raw"})
    for (const auto& ext : texts(answer[key]))
      seen.insert(ext);
  EXPECT_EQ(seen.size(), 40u);
  for (std::string_view ext : table)
    EXPECT_EQ(seen.count(std::string(ext)), 1u) << ext;
}

TEST(FormatsSupported, UnknownExtensionsAreMetadataOnlyAndTheDecoderIsAskedFirst) {
  // Table order must survive the sorting: svg stays ahead of indd, dng ahead of jpg.
  const std::vector<std::string_view> table = {"svg", "dng", "indd", "jpg"};
  // A decoder that claims dng while the file classes also call it RAW.
  const json answer = sort_formats(
      table, [](std::string_view e) { return e == "jpg" || e == "dng"; },
      [](std::string_view e) { return e == "dng"; });
  EXPECT_EQ(texts(answer["decodable"]), (std::vector<std::string>{"dng", "jpg"}));
  EXPECT_EQ(texts(answer["metadata_only"]), (std::vector<std::string>{"svg", "indd"}));
  EXPECT_TRUE(answer["raw"].empty());
}

} // namespace
} // namespace lumora
