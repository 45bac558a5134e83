#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "commands/templates.hpp"
#include "templates/tokens.hpp"

namespace lumora {
namespace {

// What the catalogue promises its readers, rather than a copy of its rows: the
// served list is the table in order; names are unique token names the
// validator accepts; the groups are the eight the palettes know, each a run
// in catalogue order (the person group has its Tagwise forms after the photo
// group); the names the editors flag or hide exist.
TEST(TokenCatalog, ServedListKeepsTheCatalogueItsGroupsAndOrder) {
  testing::Harness h([](CommandTable& t) { register_templates(t); });
  Answer a = h.call("templates_token_catalog", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  const json served = json::parse(a.text);
  const auto table = templates::token_catalog();
  ASSERT_EQ(table.size(), templates::kTokenCount);
  ASSERT_EQ(served.size(), 81u);
  std::set<std::string> names;
  std::vector<std::string> runs; // the category of each run of equal categories
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& t = table[i];
    const json& row = served[i];
    EXPECT_EQ(row.dump(), json({{"name", t.name},
                                {"label", t.label},
                                {"category", t.category},
                                {"example", t.example}})
                              .dump())
        << "entry " << i + 1 << ": fields in this order";
    const std::string name(t.name);
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos)
        << name;
    EXPECT_FALSE(t.label.empty()) << name;
    EXPECT_FALSE(t.example.empty()) << name;
    EXPECT_TRUE(templates::is_catalog_token(name)) << name;
    if (runs.empty() || runs.back() != t.category) runs.emplace_back(t.category);
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"subject", "columns", "code", "job", "assignment",
                                            "photo", "subject", "iptc", "shotmark"}));
  EXPECT_EQ(served.front()["name"], "person_id");
  EXPECT_EQ(served.back()["name"], "exif_f");
  for (std::string_view flagged :
       {"fullname", "tagwise_long", "tagwise_long1", "tagwise_long2", "tagwise_long3",
        "tagwise_long4", "imap", "today_iso", "modified_date_iso", // hidden in the palette
        "person_id", "category", "grade", "notes", "reference"})   // Tagwise only
    EXPECT_TRUE(names.count(std::string(flagged))) << flagged;
  EXPECT_FALSE(templates::is_catalog_token("Person_id"));
  EXPECT_FALSE(templates::is_catalog_token("roster:col_b"));
  EXPECT_EQ(h.call("templates_token_catalog", "{}").text, a.text) << "the same list every call";
}

} // namespace
} // namespace lumora
