// The ledger lookup over rows written by the test, with drives that the test
// mounts, unplugs and swaps in an injected mount table.
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/ingest/ingest.hpp"
#include "db/query.hpp"
#include "ingest_support.hpp"
#include "platform/volumes.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using platform::ScopedVolumeOverride;
using processing::testing::write_bytes;

// Fixture that plays both sides of a lookup: row() writes the ledger, mount() and apply() decide
// which drives are present, and frame() and answer() build the request and the expected reply.
// Tests mount their drives first, then call apply() and keep its result alive during the lookup.
class LedgerLookup : public testing::CommandDbTest {
protected:
  LedgerLookup() : CommandDbTest(register_ingest) {
    media = dir / "media" / "ann";
    fs::create_directories(media);
  }

  // A drive in the mount table at media/name whose UUID source answers uuid.
  fs::path mount(const std::string& name, const std::string& uuid) {
    const fs::path root = media / name;
    fs::create_directories(root);
    platform::MountEntry m;
    m.mount_point = root.string();
    // The table size numbers the devices, so the first drive is /dev/sd0 and the second /dev/sd1,
    // and no two entries share a source.
    m.source = "/dev/sd" + std::to_string(mounts.entries.size());
    m.fs_type = "exfat";
    mounts.entries.push_back(m);
    uuids[root.string()] = uuid;
    return root;
  }
  // The probes capture this, so the returned override must not outlive the fixture. Tests hold it
  // in a local, which is destroyed first.
  std::unique_ptr<ScopedVolumeOverride> apply() {
    ScopedVolumeOverride::Probes probes;
    probes.uuid_source = [this](const platform::MountEntry& m) -> std::optional<std::string> {
      // Counted before the search, so a question that ends without a UUID counts too.
      ++uuid_asks;
      auto it = uuids.find(m.mount_point);
      if (it == uuids.end()) return std::nullopt;
      return it->second;
    };
    // Passes the question on to the platform's own check; the wrapper is there to count the calls.
    probes.mounted_probe = [this](const fs::path& p) {
      ++mount_asks;
      return platform::is_on_mounted_volume(p);
    };
    return std::make_unique<ScopedVolumeOverride>(
        ScopedVolumeOverride::Facts{mounts, {media}, {}, false}, probes);
  }
  // Keys are written out by hand as name|capture time|size, with an empty part for a value that is
  // not known. Absent uuid and subsec values are stored as NULL.
  void row(const std::string& key, const fs::path& dest, std::optional<std::string> uuid,
           std::optional<std::int64_t> subsec = std::nullopt, bool backfilled = false) {
    h.app.db->with_writer([&](db::Connection& c) {
      db::execute(c,
                  "INSERT INTO ingest_ledger (frame_key, dest_path, dest_volume_uuid, "
                  "capture_subsec_ms, backfilled) VALUES (?1, ?2, ?3, ?4, ?5)",
                  {key, dest.string(), uuid, subsec, backfilled ? 1 : 0});
    });
  }
  std::int64_t rows() { return count("SELECT COUNT(*) FROM ingest_ledger"); }
  // Optional values that are absent are left out of the object, not sent as null. Size comes
  // before capture time here, the reverse of their order in a row's key.
  static json frame(const std::string& name, std::uint64_t size,
                    std::optional<std::int64_t> capture_at = std::nullopt,
                    std::optional<std::int32_t> subsec = std::nullopt) {
    json f = {{"name", name}, {"size", size}};
    if (capture_at) f["capture_at"] = *capture_at;
    if (subsec) f["subsec_ms"] = *subsec;
    return f;
  }
  // Tests compare the whole object, so a missing or extra field in the reply fails as surely as a
  // wrong value.
  static json answer(bool hit, bool skip, std::optional<fs::path> dest, bool exists, bool offline,
                     bool unknown, bool via_index) {
    return {{"hit", hit},
            {"skip", skip},
            {"dest_path", dest ? json(dest->string()) : json(nullptr)},
            {"dest_exists", exists},
            {"dest_offline", offline},
            {"dest_unknown", unknown},
            {"via_index", via_index}};
  }

  fs::path media;
  platform::MountTable mounts;
  std::map<std::string, std::string> uuids;
  std::atomic<int> uuid_asks{0}, mount_asks{0};
};

// A hit means a row was found; skip means the frame need not be copied again. A copy whose drive
// is away or whose state cannot be read still skips and keeps its row, while one missing from a
// drive that is present loses both. The ten cases go in one request, so the probe counts also show
// that answers are shared between copies.
TEST_F(LedgerLookup, EachEarlierCopyIsJudgedByItsDriveAndOnlyGoneOnesAreForgotten) {
  // The card now in the reader is not the one the copies went to, under the same label.
  const fs::path swapped = mount("EOS_DIGITAL", "BBBB-2222");
  const fs::path drive = mount("WORK", "AAAA-1111");
  const fs::path unplugged = media / "OLD_DRIVE";
  const fs::path kept = drive / "2024" / "kept.jpg";
  write_bytes(kept, "x");
  write_bytes(dir / "a-file", "x");
  write_bytes(dir / "local" / "indexed.jpg", "x");

  struct Case {
    std::string name;
    fs::path dest;
    std::optional<std::string> uuid;
    bool backfilled;
    json expected;
    bool row_stays;
  };
  // The recorded UUID against the mounted one decides the first cases. swapped.jpg was recorded on
  // AAAA-1111 but its root now answers BBBB-2222, so it counts as offline; deleted.jpg finds
  // AAAA-1111 in place, so its absence is real. blocked.jpg has a plain file where its folder
  // should be, which leaves its state unknown. indexoff.jpg is backfilled: with its drive away it
  // does not skip, yet its row stays.
  const std::vector<Case> cases = {
      {"swapped.jpg", swapped / "DCIM" / "swapped.jpg", "AAAA-1111", false,
       answer(true, true, swapped / "DCIM" / "swapped.jpg", false, true, false, false), true},
      {"unplugged.jpg", unplugged / "unplugged.jpg", "CCCC-3333", false,
       answer(true, true, unplugged / "unplugged.jpg", false, true, false, false), true},
      {"kept.jpg", kept, "AAAA-1111", false, answer(true, true, kept, true, false, false, false),
       true},
      {"deleted.jpg", drive / "2024" / "deleted.jpg", "AAAA-1111", false,
       answer(true, false, drive / "2024" / "deleted.jpg", false, false, false, false), false},
      // Recorded without a UUID: the mount root alone vouches for the drive.
      {"byroot.jpg", swapped / "byroot.jpg", "path:" + swapped.string(), false,
       answer(true, false, swapped / "byroot.jpg", false, false, false, false), false},
      {"local.jpg", dir / "local" / "gone.jpg", std::nullopt, false,
       answer(true, false, dir / "local" / "gone.jpg", false, false, false, false), false},
      {"blocked.jpg", dir / "a-file" / "blocked.jpg", std::nullopt, false,
       answer(true, true, dir / "a-file" / "blocked.jpg", false, false, true, false), true},
      {"indexed.jpg", dir / "local" / "indexed.jpg", std::nullopt, true,
       answer(true, true, dir / "local" / "indexed.jpg", true, false, false, true), true},
      {"indexoff.jpg", unplugged / "indexoff.jpg", std::nullopt, true,
       answer(true, false, unplugged / "indexoff.jpg", false, false, false, false), true},
      {"never.jpg",
       {},
       std::nullopt,
       false,
       answer(false, false, std::nullopt, false, false, false, false),
       false},
  };
  json frames = json::array();
  for (const Case& c : cases) {
    // The key must match what the lookup builds from frame(c.name, 5, 100), for instance
    // kept.jpg|100|5. never.jpg has no destination, so it gets no row and must miss.
    if (!c.dest.empty()) row(c.name + "|100|5", c.dest, c.uuid, std::nullopt, c.backfilled);
    frames.push_back(frame(c.name, 5, 100));
  }
  auto volumes = apply();
  const json out = ok("ingest_ledger_lookup", {{"frames", frames}});
  ASSERT_EQ(out.size(), cases.size());
  // Replies come back in request order, so index i pairs each answer with its case. The row count
  // then shows whether the lookup deleted the row or left it.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(out[i], cases[i].expected) << cases[i].name;
    if (!cases[i].dest.empty()) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger WHERE dest_path = ?1",
                      {cases[i].dest.string()}),
                cases[i].row_stays ? 1 : 0)
          << cases[i].name;
    }
  }
  // Each drive is asked once whatever the number of its copies.
  EXPECT_EQ(mount_asks.load(), 3);
  // Three drives are named under media, but OLD_DRIVE has no mount entry to take a UUID from,
  // which leaves EOS_DIGITAL and WORK. Both counts are read before the second lookup below, which
  // could add to them.
  EXPECT_EQ(uuid_asks.load(), 2);

  // The first lookup reported this copy as a hit and deleted its row, so the same frame is now
  // unknown.
  const json again = ok("ingest_ledger_lookup", {{"frames", {frame("deleted.jpg", 5, 100)}}});
  EXPECT_EQ(again[0], answer(false, false, std::nullopt, false, false, false, false));
}

// Rows that share a key are told apart by their subsecond value, and names match whatever their
// case, accented letters included. All copies exist on disk, so each hit reports a present file
// and the destination shows which row was chosen.
TEST_F(LedgerLookup, KeysTellBurstFramesApartAndIgnoreTheCaseOfCardNames) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
    write_bytes(dir / "out" / name, "x");
  // One key, three rows: 100 ms, 200 ms and none recorded. A frame at 200 gets b.jpg and one at
  // 100 gets a.jpg. A frame at 300 matches neither and falls back to c.jpg, the row without a
  // value. A frame that gives no subsecond gets a.jpg.
  row("img_0001.jpg|1700000000|900", dir / "out" / "a.jpg", std::nullopt, 100);
  row("img_0001.jpg|1700000000|900", dir / "out" / "b.jpg", std::nullopt, 200);
  row("img_0001.jpg|1700000000|900", dir / "out" / "c.jpg", std::nullopt, std::nullopt);
  // No capture time leaves the middle part empty, so the key has two bars in a row.
  row("été_0002.jpg||77", dir / "out" / "d.jpg", std::nullopt);
  // Backfilled rows carry no size, so the key ends in a bar. Both spellings point at e.jpg, so the
  // answer is the same whichever row matches.
  row("ÉTÉ_0003.JPG|1700000001|", dir / "out" / "e.jpg", std::nullopt, std::nullopt, true);
  row("été_0003.jpg|1700000001|", dir / "out" / "e.jpg", std::nullopt, std::nullopt, true);
  auto volumes = apply();
  auto present = [&](const std::string& file, bool via_index = false) {
    return answer(true, true, dir / "out" / file, true, false, false, via_index);
  };
  const json out = ok(
      "ingest_ledger_lookup",
      {{"frames",
        {frame("IMG_0001.JPG", 900, 1700000000, 200), frame("IMG_0001.JPG", 900, 1700000000, 100),
         frame("IMG_0001.JPG", 900, 1700000000, 300), frame("IMG_0001.JPG", 900, 1700000000),
         frame("ÉTÉ_0002.JPG", 77),
         // Without a capture time the size-less index key is not tried.
         frame("ÉTÉ_0003.JPG", 12), frame("ÉTÉ_0003.JPG", 12, 1700000001),
         frame("IMG_0001.JPG", 901, 1700000000)}}});
  // Same order as the frames above. The 12-byte frame hits e.jpg once it has a capture time, as
  // the index key ignores size; the last frame misses because 901 is not the 900 in the key.
  EXPECT_EQ(out, json::array({present("b.jpg"), present("a.jpg"), present("c.jpg"),
                              present("a.jpg"), present("d.jpg"),
                              answer(false, false, std::nullopt, false, false, false, false),
                              present("e.jpg", true),
                              answer(false, false, std::nullopt, false, false, false, false)}));
}

// Covers the edges: nothing to look up, arguments that fail to parse, and a stored value that
// cannot be represented. The last must be an error that names the row, not a guess or a miss.
TEST_F(LedgerLookup, EmptyListsBadFramesAndUnreadableRows) {
  {
    // An empty list answers without the database, even while its writer is busy.
    auto busy = h.app.db->writer();
    // The writer is held until this block ends, and must be released before row() below asks for
    // it.
    EXPECT_EQ(ok("ingest_ledger_lookup", {{"frames", json::array()}}), json::array());
  }
  EXPECT_EQ(err("ingest_ledger_lookup", {{"frames", {{{"name", "a.jpg"}}}}}),
            "invalid args `frames` for command `ingest_ledger_lookup`: missing field `size`");
  // 2147483648 is one more than the largest signed 32-bit value.
  EXPECT_EQ(err("ingest_ledger_lookup",
                {{"frames", {{{"name", "a.jpg"}, {"size", 1}, {"subsec_ms", 2147483648ll}}}}}),
            "invalid args `frames` for command `ingest_ledger_lookup`: invalid value: integer "
            "`2147483648`, expected i32");
  // 4294967296 is 2 to the 32nd, which would become 0 if cut to 32 bits and so pass for a real
  // subsecond value.
  row("a.jpg||1", dir / "a.jpg", std::nullopt, 4294967296ll);
  auto volumes = apply();
  // The table holds a single row, so the count helper returns that row's id here.
  const std::int64_t id = count("SELECT id FROM ingest_ledger");
  EXPECT_EQ(err("ingest_ledger_lookup", {{"frames", {frame("a.jpg", 1)}}}),
            "ingest ledger row " + std::to_string(id) +
                ": capture_subsec_ms 4294967296 does not fit a 32-bit value");
  // Nothing was written at a.jpg, so a normal lookup could have forgotten this row; the failed one
  // must leave it in place.
  EXPECT_EQ(rows(), 1);
}

} // namespace
} // namespace lumora
