#pragma once
// What the tests of the engines that rename and copy photos share: files
// written and read whole, a folder's names, and a temporary folder with the
// application's database, whose rows follow the photos.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::testing {

// Makes the missing folders first.
void put(const std::filesystem::path& p, const std::string& bytes);
std::string get(const std::filesystem::path& p);
// Every name in the folder, hidden ones included, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);
// The permission bits; a failed stat fails the test.
mode_t mode_of(const std::filesystem::path& p);

class EngineTest : public ::testing::Test {
protected:
  EngineTest();

  void sql(const std::string& text, const db::Params& params = {});
  std::int64_t count(const std::string& text, const db::Params& params = {});

  TempDir dir;
  std::unique_ptr<db::DbPool> pool;
};

} // namespace lumora::testing
