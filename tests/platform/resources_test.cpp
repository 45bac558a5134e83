/*
 * Checks the order in which a resource is looked up: its environment variable, then the tree
 * installed around the program, then the build and source trees. One table of resources drives
 * most of the tests, so a new row is held to the same order. The tests clear the variables first,
 * and those that need an installed tree lay out a throwaway prefix and pass the path of its
 * pretend program.
 */
#include "platform/resources.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets (or with nothing, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer getenv gave.
    if (const char* v = std::getenv(name)) saved_ = v;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }
  // A copy would restore the variable a second time, possibly over a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  // Optional, so that a variable that was set but empty comes back empty and not unset.
  std::optional<std::string> saved_;
};

struct Row {
  Resource resource;
  const char* env;
  const char* installed; // below the prefix
  bool folder;
  fs::path build; // where the build and source trees have it
};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {Resource::Ui, "LUMORA_UI_DIR", "share/lumora-local/ui", true, fs::path(LUMORA_TEST_UI_DIR)},
      {Resource::Models, "LUMORA_MODELS_DIR", "share/lumora-local/models", true,
       fs::path(LUMORA_TEST_SOURCE_DIR) / "models"},
      {Resource::Textsight, "LUMORA_TEXTSIGHT", "libexec/lumora-local/textsight", false,
       fs::path(LUMORA_TEST_TEXTSIGHT)},
      {Resource::OnnxRuntime, "LUMORA_ONNXRUNTIME", "lib/lumora-local/libonnxruntime.so.1", false,
       fs::path(LUMORA_TEST_SOURCE_DIR) / "third_party/onnxruntime/lib/libonnxruntime.so.1"},
  };
  return kRows;
}

// No variable of the table set, whatever the environment of the run holds.
struct NoOverrides {
  // Held by pointer because a ScopedEnv can be neither copied nor moved, which growing a vector of
  // them would need.
  std::vector<std::unique_ptr<ScopedEnv>> unset;
  NoOverrides() {
    for (const Row& row : rows())
      unset.push_back(std::make_unique<ScopedEnv>(row.env, std::nullopt));
  }
};

// Creates the parents too. The content of a file is a dummy, as the lookup is tested on presence
// and kind alone.
void lay_out(const fs::path& path, bool folder) {
  if (folder) {
    fs::create_directories(path);
  } else {
    fs::create_directories(path.parent_path());
    testing::write_file(path, "x");
  }
}

// A prefix with bin/lumora-local and, for each row, its installed file or folder.
fs::path fake_prefix(const TempDir& dir, bool with_resources) {
  // The prefix is two levels above the program, so "share/..." in the table sits beside "bin".
  const fs::path exe = dir.path() / "bin/lumora-local";
  lay_out(exe, false);
  if (with_resources)
    for (const Row& row : rows())
      lay_out(dir.path() / row.installed, row.folder);
  return exe;
}

TEST(Resources, TheEnvironmentWinsOverAnInstalledTree) {
  NoOverrides clean;
  TempDir dir;
  const fs::path exe = fake_prefix(dir, true);
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.env);
    {
      // This path does not exist, so an override is answered as given, without falling through to
      // the next place.
      ScopedEnv set(row.env, "/elsewhere/given");
      EXPECT_EQ(find_resource(row.resource, exe), fs::path("/elsewhere/given"));
      EXPECT_EQ(find_resource(row.resource), fs::path("/elsewhere/given"));
    }
    // Empty is unset, as for LUMORA_HOME.
    ScopedEnv empty(row.env, "");
    EXPECT_EQ(find_resource(row.resource, exe), dir.path() / row.installed);
  }
}

TEST(Resources, TheInstalledTreeIsFoundFromTheProgramsPath) {
  NoOverrides clean;
  TempDir dir;
  const fs::path exe = fake_prefix(dir, true);
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.installed);
    EXPECT_EQ(find_resource(row.resource, exe), dir.path() / row.installed);
  }
  EXPECT_EQ(resources_dir(exe), dir.path() / "share/lumora-local");
}

TEST(Resources, WhatTheInstalledTreeLacksComesFromTheBuildTree) {
  NoOverrides clean;
  for (const Row& missing : rows()) {
    SCOPED_TRACE(missing.installed);
    TempDir dir;
    const fs::path exe = fake_prefix(dir, true);
    // The right kind is removed first, then the wrong kind is put in its place; the other rows
    // stay intact and must still come from the prefix.
    fs::remove_all(dir.path() / missing.installed);
    // A file where a folder belongs, or the other way round, is not the resource.
    lay_out(dir.path() / missing.installed, !missing.folder);
    for (const Row& row : rows()) {
      const fs::path expected =
          row.resource == missing.resource ? row.build : dir.path() / row.installed;
      EXPECT_EQ(find_resource(row.resource, exe), expected) << row.installed;
    }
  }
}

TEST(Resources, WithoutAnInstalledTreeTheBuildTreeIsUsed) {
  NoOverrides clean;
  TempDir dir;
  const fs::path bare = fake_prefix(dir, false);
  // Three ways to have no installed tree: a prefix holding the program alone, a relative program
  // path, and no path given.
  const std::optional<fs::path> exes[] = {bare, fs::path("bin/lumora-local"), std::nullopt};
  for (const auto& exe : exes) {
    for (const Row& row : rows()) {
      SCOPED_TRACE(row.installed);
      EXPECT_EQ(find_resource(row.resource, exe), row.build);
    }
  }
  EXPECT_EQ(resources_dir(bare), std::nullopt);
  EXPECT_EQ(resources_dir(fs::path("bin/lumora-local")), std::nullopt);
}

TEST(Resources, TheTestProgramRunsFromTheBuildTree) {
  NoOverrides clean;
  const auto exe = running_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "test_platform");
  // With no argument the running program's own path is used, and nothing is installed around it.
  EXPECT_EQ(resources_dir(), std::nullopt);
  // The fallbacks name what the build made, not paths that merely look right.
  EXPECT_EQ(find_resource(Resource::Textsight), fs::path(LUMORA_TEST_TEXTSIGHT));
  // Equal paths alone would pass even if the build had not produced the file.
  EXPECT_TRUE(fs::is_regular_file(find_resource(Resource::Textsight)));
  EXPECT_EQ(find_resource(Resource::Ui), fs::path(LUMORA_TEST_UI_DIR));
}

} // namespace
} // namespace lumora::platform
