/*
 * Checks which folder derivative_store_dir reports: the stored setting, unchanged, when it holds
 * more than white space, otherwise a folder inside the data folder. The setting takes effect on
 * the next call, so the loop stores one value after another in the same pool and asks again.
 */
#include "db/derivative_store.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "platform/paths.hpp"
#include "temp_home.hpp"

namespace lumora::db {
namespace {

using lumora::testing::TempHome;

TEST(DerivativeStoreDir, IsTheSettingWhenNotBlankElseTheDataFolders) {
  // Has to exist before the data folder is asked for, so that the fallback lies in the temporary
  // home.
  TempHome home;
  auto pool = DbPool::open(home / "lumora-local.db");
  const std::filesystem::path fallback = *platform::data_dir() / "catalog-derivatives";
  EXPECT_EQ(default_derivative_store_dir(), fallback);
  EXPECT_EQ(derivative_store_dir(*pool), fallback);

  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"/media/ana/Big/previews", "/media/ana/Big/previews"},
      {"/media/ana/Big/previews/", "/media/ana/Big/previews/"}, // as stored
      {"/srv/previews  ", "/srv/previews  "},                   // trailing blanks kept
      {"", fallback.string()},
      {"  \t ", fallback.string()},
      {std::nullopt, fallback.string()},
  };
  for (const auto& [value, dir] : cases) {
    SCOPED_TRACE(value.value_or("<null>"));
    settings_set_value(*pool, kDerivativeStoreSetting, value);
    EXPECT_EQ(derivative_store_dir(*pool).string(), dir);
  }
  EXPECT_FALSE(std::filesystem::exists(fallback)); // never created
}

} // namespace
} // namespace lumora::db
