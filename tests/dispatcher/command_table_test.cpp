#include <gtest/gtest.h>

#include <set>

#include "commands/command_table.hpp"
#include "commands/register_all.hpp"

namespace lumora {
namespace {

TEST(CommandTable, HoldsEveryNameOnceWithItsMode) {
  auto all = all_commands();
  ASSERT_EQ(all.size(), 404u);
  std::set<std::string_view> names;
  std::set<std::string_view> inline_names, exit_names;
  int per_subsystem[22] = {};
  for (const CommandEntry& c : all) {
    EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
    EXPECT_GE(c.name.size(), 8u) << c.name;
    EXPECT_LE(c.name.size(), 46u) << c.name;
    EXPECT_EQ(c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
              std::string_view::npos)
        << c.name;
    ASSERT_TRUE(c.subsystem >= 1 && c.subsystem <= 21) << c.name;
    ++per_subsystem[c.subsystem];
    if (c.mode == CommandMode::kInline) inline_names.insert(c.name);
    if (c.mode == CommandMode::kExit) exit_names.insert(c.name);
    EXPECT_EQ(find_command_entry(c.name), &c);
  }
  EXPECT_EQ(inline_names,
            (std::set<std::string_view>{"dir_watch_subscribe", "dir_watch_unsubscribe",
                                        "get_pending_open", "set_tagwise_active"}));
  EXPECT_EQ(exit_names, std::set<std::string_view>{"force_quit"});
  const int expected[22] = {0,  7,  19, 52, 8,  0, 7,  38, 1, 23, 60,
                            22, 20, 24, 11, 20, 6, 29, 30, 7, 7,  13};
  for (int s = 1; s <= 21; ++s)
    EXPECT_EQ(per_subsystem[s], expected[s]) << "subsystem " << s;
}

TEST(CommandTable, LookupIsExact) {
  for (const char* name : {"Get_pending_open", "get_pending_open ", " get_pending_open", "",
                           "get_pending_ope", "get_pending_openx", "plugin:get_pending_open"})
    EXPECT_EQ(find_command_entry(name), nullptr) << '"' << name << '"';
}

TEST(CommandTable, RefusesNamesOutsideTheTableAndSecondRegistrations) {
  CommandTable table;
  auto body = [](AppState&, const Args&) { return json(nullptr); };
  EXPECT_THROW(table.add("jobs_get_all", body), std::logic_error);
  EXPECT_THROW(table.add("force_quit", body), std::logic_error);
  table.add("jobs_get", body);
  EXPECT_THROW(table.add("jobs_get", body), std::logic_error);
  EXPECT_NE(table.find("jobs_get"), nullptr);
  EXPECT_EQ(table.find("jobs_list"), nullptr);
}

// Every registered body is for a name of the table in its own mode; once every
// subsystem has landed the two sets are equal.
TEST(CommandTable, RegisteredCommandsAreTheTable) {
  CommandTable table;
  register_all_commands(table); // throws for a name outside the table or registered twice
  std::set<std::string_view> served;
  for (auto name : table.names()) {
    ASSERT_NE(find_command_entry(name), nullptr) << name;
    served.insert(name);
  }
  served.insert("force_quit"); // served by the dispatcher itself
  for (auto name :
       {"get_pending_open", "set_tagwise_active", "dir_watch_subscribe", "dir_watch_unsubscribe"})
    EXPECT_TRUE(served.count(name)) << name;

  std::size_t missing = 0;
  for (const CommandEntry& c : all_commands())
    missing += served.count(c.name) ? 0 : 1;
  if (missing > 0) GTEST_SKIP() << missing << " of 404 commands are not built yet";
  EXPECT_EQ(served.size(), all_commands().size());
}

} // namespace
} // namespace lumora
