// The transfer command and its cancel, through the dispatcher, over a real
// database and photos made by each test.
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "db/query.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Holds the first `blocked` transfers at their first file until opened; any
// later one passes straight through.
class Gate {
public:
  // Takes the number of transfers to hold. With Gate(1) the first transfer waits and a second one
  // runs to its end while the gate is still closed.
  explicit Gate(int blocked) : blocked_(blocked) {}
  // Called by the transfers with the index of the file they have reached. Later files return at
  // once, so an opened transfer is not stopped again.
  void operator()(std::size_t i) {
    if (i != 0) return;
    std::unique_lock lock(m_);
    if (arrived_ >= blocked_) return;
    ++arrived_;
    // Arrivals and the opening share one condition variable. Both sides therefore wake everybody
    // and let each waiter test its own condition.
    cv_.notify_all();
    // The wait gives up the mutex, which lets a second transfer arrive and lets open() take the
    // lock.
    cv_.wait(lock, [&] { return open_; });
  }
  // Returns once that many transfers are held. The count stops at blocked_, so asking for more
  // than that would wait forever.
  void wait_for(int runs) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return arrived_ >= runs; });
  }
  // Opening is final: open_ is never set back, so a gate serves one test.
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  int blocked_;
  int arrived_ = 0;
  bool open_ = false;
};

class TransferCommands : public testing::CommandDbTest {
protected:
  // Each photo's content is its own name, so a test can tell from the bytes which source a copy
  // came from.
  TransferCommands() : CommandDbTest(register_file_ops) {
    fs::create_directories(shoot);
    for (const char* n : {"a.jpg", "b.jpg"})
      testing::write_file(shoot / n, n);
  }
  // The hooks set by the tests refer to a Gate on the test's stack. Clearing the hook here keeps a
  // later test from calling into one that is gone.
  ~TransferCommands() override { file_ops::set_transfer_file_hook_for_tests(nullptr); }

  // Entries in extra replace the defaults of the same key, so {"mode", "Copy"} overrides "copy".
  // The destination is a name under dir.
  json args(const std::string& dest, json extra = json::object()) {
    json a = {{"paths", {(shoot / "a.jpg").string(), (shoot / "b.jpg").string()}},
              {"dest", (dir / dest).string()},
              {"mode", "copy"}};
    for (auto& [k, v] : extra.items())
      a[k] = v;
    return a;
  }
  // Returns a future, so the test can go on to cancel or start another transfer while this one is
  // held at the gate.
  std::future<Answer> start(const json& a) { return h.start("files_transfer", a.dump()); }
  // A future gives its answer once, so call this a single time for each run. A failed command is
  // recorded as a test failure and comes back as null JSON, without an attempt to parse its error
  // text.
  static json answered(std::future<Answer>& f) {
    Answer a = f.get();
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? json::parse(a.text) : json();
  }

  // Relies on dir from the base class, which is constructed first. The constructor body above then
  // finds this path ready.
  fs::path shoot = dir / "shoot";
};

TEST_F(TransferCommands, ArgumentsAreCheckedInOrderBeforeAnyFileIsTouched) {
  struct Case {
    json extra;
    std::string error;
  };
  // The first row has four bad values and must report the mode. Each of the next rows mends one
  // more, so the following check shows itself. " HIGH " and "Standard" pass, so sharpen ignores
  // case and outer spaces, while "Copy", "Skip" and "JPG" are refused for their capitals.
  const std::vector<Case> cases = {
      {{{"mode", "Copy"}, {"sharpen", "sharp"}, {"onConflict", "Skip"}, {"format", "JPG"}},
       "invalid mode: Copy"},
      {{{"sharpen", "sharp"}, {"onConflict", "Skip"}, {"format", "JPG"}}, "invalid sharpen: sharp"},
      {{{"sharpen", " HIGH "}, {"onConflict", "Skip"}, {"format", "JPG"}},
       "invalid on_conflict: Skip"},
      {{{"sharpen", "Standard"}, {"onConflict", "skip"}, {"format", "JPG"}}, "invalid format: JPG"},
      {{{"format", "webp"}}, "invalid format: webp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(err("files_transfer", args("out", c.extra)), c.error) << c.extra.dump();
    EXPECT_FALSE(fs::exists(dir / "out")) << c.extra.dump();
  }
}

TEST_F(TransferCommands, DefaultsCopyTheBytesUnderTheirOwnNames) {
  json out = ok("files_transfer", args("plain", {{"format", "source"}, {"sharpen", "off"}}));
  EXPECT_EQ(out["succeeded"], 2);
  EXPECT_EQ(out["final_paths"],
            json({(dir / "plain/a.jpg").string(), (dir / "plain/b.jpg").string()}));
  // The sources are text and no decodable images, so the bytes must have been copied as they are.
  EXPECT_EQ(testing::read_file(dir / "plain/b.jpg"), "b.jpg");
  EXPECT_TRUE(fs::exists(shoot / "a.jpg"));
}

TEST_F(TransferCommands, AWatermarkThatCannotBeDrawnFailsEachFile) {
  {
    // The block ends the writer's scope before the transfer command runs.
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO watermark_presets (id, name, image_path) VALUES (5, 'Agency', ?1)",
                {(dir / "gone.png").string()});
  }
  struct Case {
    std::int64_t preset;
    std::string reason;
  };
  // Preset 5 has a row, but its image file was never made. Preset 99 has no row at all. Each must
  // give its own reason.
  for (const Case& c : std::vector<Case>{{5, "opening watermark " + (dir / "gone.png").string()},
                                         {99, "watermark preset 99 no longer exists"}}) {
    const std::string folder = "marked" + std::to_string(c.preset);
    json out = ok("files_transfer", args(folder, {{"watermarkPresetId", c.preset}}));
    // The command itself still answers ok, and the trouble is reported file by file: none
    // succeeded and two failed.
    EXPECT_EQ(out["succeeded"], 0);
    ASSERT_EQ(out["failed"].size(), 2u) << out.dump();
    for (const json& f : out["failed"])
      EXPECT_NE(f.dump().find(c.reason), std::string::npos) << f.dump();
    // A photo that could not be marked must not land without its mark.
    EXPECT_FALSE(fs::exists(dir / folder / "a.jpg"));
  }
}

TEST_F(TransferCommands, ACancelStopsEveryRunningTransfer) {
  Gate gate(2);
  file_ops::set_transfer_file_hook_for_tests([&](std::size_t i) { gate(i); });
  auto first = start(args("first"));
  auto second = start(args("second"));
  // Both transfers must be under way before the cancel is sent, as it reaches only those that are
  // running.
  gate.wait_for(2);
  EXPECT_EQ(ok("files_transfer_cancel"), nullptr);
  gate.open();
  for (auto* run : {&first, &second}) {
    json out = answered(*run);
    EXPECT_EQ(out["cancelled"], true);
    // The cancel arrives while each run is already at a.jpg, so that file is finished and b.jpg is
    // given up.
    EXPECT_EQ(out["succeeded"], 1);
    EXPECT_EQ(out["cancelled_sources"], json({(shoot / "b.jpg").string()}));
  }
}

TEST_F(TransferCommands, ALaterStartDoesNotClearACancelAimedAtAnEarlierRun) {
  Gate gate(1);
  file_ops::set_transfer_file_hook_for_tests([&](std::size_t i) { gate(i); });
  auto cancelled = start(args("cancelled"));
  gate.wait_for(1);
  EXPECT_EQ(ok("files_transfer_cancel"), nullptr);
  // This run passes the closed gate, because the one place is taken by the held transfer. It
  // starts after the cancel and so must copy both photos.
  json later = ok("files_transfer", args("later"));
  EXPECT_EQ(later["cancelled"], false);
  EXPECT_EQ(later["succeeded"], 2);
  // Opened only after the later run has ended, so the earlier one stayed cancelled through the
  // other's whole life.
  gate.open();
  json out = answered(cancelled);
  EXPECT_EQ(out["cancelled"], true);
  EXPECT_EQ(out["cancelled_sources"], json({(shoot / "b.jpg").string()}));
  // Nothing runs now: a cancel reaches no later transfer.
  EXPECT_EQ(ok("files_transfer_cancel"), nullptr);
  EXPECT_EQ(ok("files_transfer", args("after"))["cancelled"], false);
}

} // namespace
} // namespace lumora

namespace lumora {
namespace {

TEST_F(TransferCommands, ARawTakesItsSidecarWhateverTheCaseOfItsName) {
  for (const std::string mode : {"copy", "move"}) {
    for (const std::string sidecar :
         {"IMG_0001.XMP", "IMG_0001.xmp", "IMG_0001.Xmp", "img_0001.xmp"}) {
      SCOPED_TRACE(mode + " " + sidecar);
      // Mode and spelling are both part of the folder names, so no round finds files of another.
      const fs::path card = dir / ("card-" + mode + "-" + sidecar);
      const fs::path dest = dir / ("out-" + mode + "-" + sidecar);
      fs::create_directories(card);
      testing::write_file(card / "IMG_0001.CR2", "raw");
      testing::write_file(card / sidecar, "<x:xmpmeta/>");
      // targetStems replaces just the stem: the photo lands as GAME_0001.CR2 with its extension
      // kept.
      const json out = ok("files_transfer", {{"paths", {(card / "IMG_0001.CR2").string()}},
                                             {"dest", dest.string()},
                                             {"mode", mode},
                                             {"targetStems", {"GAME_0001"}}});
      EXPECT_EQ(out["succeeded"], 1);
      EXPECT_EQ(testing::read_file(dest / "GAME_0001.CR2"), "raw");
      // The landed sidecar is named after the new stem with ".xmp".
      EXPECT_EQ(testing::read_file(dest / "GAME_0001.xmp"), "<x:xmpmeta/>");
      // A copy leaves the sidecar on the card and a move takes it away along with the photo.
      EXPECT_EQ(fs::exists(card / sidecar), mode == "copy");
    }
  }
}

} // namespace
} // namespace lumora
