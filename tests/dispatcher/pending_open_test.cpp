/*
 * Queues paths of several kinds in the app state, then takes them through get_pending_open and
 * compares the JSON with the kinds found on disk. The files and links must exist before the call,
 * since is_dir reflects what each path leads to.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "command_harness.hpp"
#include "commands/shell_state.hpp"
#include "lib/shell_state.hpp"
#include "temp_home.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::Harness;

TEST(GetPendingOpen, TakesEveryPathOnceWithItsKind) {
  testing::TempDir tmp;
  fs::create_directory(tmp / "shoot");
  testing::write_file(tmp / "a.jpg", "x");
  fs::create_directory_symlink(tmp / "shoot", tmp / "link-to-shoot");
  fs::create_symlink(tmp / "gone", tmp / "dangling");
  // The byte 0xFF cannot occur in UTF-8, yet Linux accepts it in a file name.
  fs::create_directory(tmp.path() / std::string("bad\xFFname"));
  testing::write_file(tmp / "deleted.jpg", "x");

  Harness h(register_shell_state);
  // Two separate appends: the answer must join them in the order they were queued.
  h.app.pending_open.append({tmp / "a.jpg", tmp / "shoot"});
  h.app.pending_open.append({tmp / "link-to-shoot", tmp / "dangling",
                             tmp.path() / std::string("bad\xFFname"), tmp / "deleted.jpg"});
  // Gone between queueing and the call, the path is still reported, with is_dir false like the
  // dangling link.
  fs::remove(tmp / "deleted.jpg");

  Answer first = h.call("get_pending_open", "{}");
  ASSERT_TRUE(first.ok) << first.text;
  std::string t = tmp.path().string();
  json expected = json::array({
      {{"path", t + "/a.jpg"}, {"is_dir", false}},
      {{"path", t + "/shoot"}, {"is_dir", true}},
      {{"path", t + "/link-to-shoot"}, {"is_dir", true}},
      {{"path", t + "/dangling"}, {"is_dir", false}},
      {{"path", t + "/deleted.jpg"}, {"is_dir", false}},
  });
  // A name that is not text is left out: its repaired form would name another entry.
  EXPECT_EQ(json::parse(first.text), expected);
  // Keys in the documented order.
  EXPECT_TRUE(first.text.starts_with("[{\"path\":")) << first.text;

  // The first call emptied the queue, including the name it left out.
  EXPECT_EQ(h.call("get_pending_open", "{}").text, "[]");
}

} // namespace
} // namespace lumora
