#include "imaging/decode_gate.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "imaging/decode.hpp"
#include "temp_home.hpp"

namespace lumora::imaging {
namespace {

using namespace std::chrono_literals;
using fixtures::Bytes;

// Runs one decode-sized stay in the gate per estimate, all at once.
DecodeGate::Stats crowd(DecodeGate& gate, const std::vector<std::uint64_t>& estimates) {
  std::vector<std::thread> threads;
  for (std::uint64_t bytes : estimates)
    threads.emplace_back([&gate, bytes] {
      DecodeGate::Pass pass = gate.enter(bytes);
      std::this_thread::sleep_for(50ms);
    });
  for (auto& t : threads)
    t.join();
  return gate.stats();
}

TEST(DecodeGate, BoundsDecodesByCountAndByTheirEstimates) {
  struct Case {
    const char* what;
    unsigned slots;
    std::uint64_t budget;
    std::vector<std::uint64_t> estimates;
    unsigned peak_inside;
    std::uint64_t peak_bytes;
  } cases[] = {
      {"slots", 2, 1000, {1, 1, 1, 1, 1, 1}, 2, 2},
      {"budget", 8, 100, {60, 60, 60, 60}, 1, 60},
      {"larger than the budget runs alone", 8, 100, {500, 500, 500}, 1, 100},
  };
  for (const Case& c : cases) {
    DecodeGate gate(c.slots, c.budget);
    DecodeGate::Stats s = crowd(gate, c.estimates);
    EXPECT_EQ(s.peak_inside, c.peak_inside) << c.what;
    EXPECT_EQ(s.peak_bytes, c.peak_bytes) << c.what;
    EXPECT_EQ(s.entered, c.estimates.size()) << c.what;
    EXPECT_EQ(s.inside, 0u) << c.what;
    EXPECT_EQ(s.bytes_inside, 0u) << c.what;
  }
}

// The file's bytes are held when the decoder learns the pixels' size: waiting
// then could wait for itself. What it adds counts until its first pass leaves,
// since the pixels usually outlive the decoder.
TEST(DecodeGate, ANestedEstimateIsAddedWithoutWaiting) {
  DecodeGate gate(1, 100);
  auto done = std::async(std::launch::async, [&] {
    DecodeGate::Pass outer = gate.enter(40);
    std::uint64_t after_decoder = 0;
    {
      DecodeGate::Pass inner = gate.enter(100);
      EXPECT_EQ(gate.stats().bytes_inside, 140u);
    }
    after_decoder = gate.stats().bytes_inside;
    return std::pair{gate.stats().inside, after_decoder};
  });
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "a nested decode waited for itself";
  auto [inside, after_decoder] = done.get();
  EXPECT_EQ(inside, 1u);
  EXPECT_EQ(after_decoder, 140u);
  EXPECT_EQ(gate.stats().inside, 0u);
  EXPECT_EQ(gate.stats().bytes_inside, 0u);
  EXPECT_EQ(gate.stats().nested, 1u);
}

// Polls the gate's own counters: the test-side view of "is it waiting yet".
bool eventually(const DecodeGate& gate, const std::function<bool(const DecodeGate::Stats&)>& ok) {
  for (int i = 0; i < 5000; ++i) {
    if (ok(gate.stats())) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// A nested estimate is memory like any other: with the budget held by another
// decode it waits, keeping its place, and newcomers that would fit wait behind it.
TEST(DecodeGate, ANestedEstimateWaitsForRoomOthersHold) {
  DecodeGate gate(4, 100);
  std::vector<std::string> order;
  std::mutex m;
  auto note = [&](const char* what) {
    std::lock_guard lock(m);
    order.push_back(what);
  };
  DecodeGate::Pass other = gate.enter(30);
  std::thread decoder([&] {
    DecodeGate::Pass file = gate.enter(50);
    DecodeGate::Pass pixels = gate.enter(40);
    note("grown");
    EXPECT_LE(gate.stats().bytes_inside, 100u);
  });
  EXPECT_TRUE(eventually(gate, [](auto& s) { return s.growing == 1 || s.nested == 1; }));
  // 20 fits beside the 80 inside now, but not beside the grown decode, so the
  // order of the notes below is the order the gate let them in.
  std::thread newcomer([&] {
    DecodeGate::Pass pass = gate.enter(20);
    note("newcomer");
  });
  std::this_thread::sleep_for(50ms); // queued by now
  EXPECT_EQ(gate.stats().bytes_inside, 80u) << "the nested estimate was added without room";
  EXPECT_TRUE(order.empty()) << "the newcomer fits but must not pass a decode inside";
  other = DecodeGate::Pass();
  decoder.join();
  newcomer.join();
  EXPECT_EQ(order, (std::vector<std::string>{"grown", "newcomer"}));
  const DecodeGate::Stats s = gate.stats();
  EXPECT_LE(s.peak_bytes, 100u);
  EXPECT_EQ(s.nested, 1u);
  EXPECT_EQ(s.inside, 0u);
  EXPECT_EQ(s.bytes_inside, 0u);
  EXPECT_EQ(s.growing, 0u);
}

// Decodes inside that all wait to grow would wait for each other for ever: the
// first one in grows, and the others follow as room is made.
TEST(DecodeGate, DecodesInsideThatAllWaitToGrowDoNotDeadlock) {
  struct Case {
    const char* what;
    unsigned threads;
    std::uint64_t outer, inner, budget;
    std::uint64_t peak_bytes; // the first one in grows past the budget, no more
  } cases[] = {
      {"two", 2, 40, 60, 100, 140},
      {"four, inner larger than the budget", 4, 25, 500, 100, 200},
      {"eight small", 8, 10, 20, 100, 100},
  };
  for (const Case& c : cases) {
    DecodeGate gate(c.threads, c.budget);
    std::atomic<unsigned> inside{0};
    auto done = std::async(std::launch::async, [&] {
      std::vector<std::thread> threads;
      for (unsigned i = 0; i < c.threads; ++i)
        threads.emplace_back([&] {
          DecodeGate::Pass file = gate.enter(c.outer);
          ++inside;
          while (inside < c.threads) // all are in before any grows
            std::this_thread::sleep_for(1ms);
          DecodeGate::Pass pixels = gate.enter(c.inner);
          std::this_thread::sleep_for(10ms);
        });
      for (auto& t : threads)
        t.join();
    });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << c.what << ": deadlocked";
    const DecodeGate::Stats s = gate.stats();
    EXPECT_EQ(s.peak_bytes, c.peak_bytes) << c.what;
    EXPECT_EQ(s.entered, c.threads) << c.what;
    EXPECT_EQ(s.nested, c.threads) << c.what;
    EXPECT_EQ(s.bytes_inside, 0u) << c.what;
    EXPECT_EQ(s.growing, 0u) << c.what;
  }
}

// Small decodes that come later do not pass a large one that waits.
TEST(DecodeGate, WaitersGoInArrivalOrder) {
  DecodeGate gate(4, 100);
  std::vector<std::string> order;
  std::mutex m;
  DecodeGate::Pass held = gate.enter(60);
  auto in_turn = [&](const char* name, std::uint64_t bytes) {
    return std::thread([&, name, bytes] {
      DecodeGate::Pass pass = gate.enter(bytes);
      std::lock_guard lock(m);
      order.push_back(name);
    });
  };
  std::thread large = in_turn("large", 100);
  std::this_thread::sleep_for(50ms); // queued by now
  std::thread small = in_turn("small", 10);
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(order.empty()) << "the small decode fits but waits behind the large one";
  }
  held = DecodeGate::Pass();
  large.join();
  small.join();
  EXPECT_EQ(order, (std::vector<std::string>{"large", "small"}));
}

// Each full-size decoder enters the process's gate once, with its estimate,
// and leaves it when it returns, also when the file turns out corrupt.
TEST(DecodeGate, EveryDecoderEntersTheGateOnce) {
  lumora::testing::TempDir tmp;
  const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 255};
  const Bytes rgba = {255, 0,   0, 255, 0, 255, 0,   255, 0,   0, 255, 255,
                      255, 255, 0, 255, 0, 255, 255, 255, 255, 0, 255, 255};
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"a.png", [&](auto p) { fixtures::write(p, fixtures::png(3, 2, 3, 8, rgb)); }},
      {"b.jpg", [&](auto p) { fixtures::write(p, fixtures::jpeg(3, 2, rgb)); }},
      {"c.webp", [&](auto p) { fixtures::write(p, fixtures::webp_lossless(3, 2, rgba)); }},
      {"d.gif",
       [&](auto p) {
         fixtures::write(p, fixtures::gif(3, 2, {0, 1, 0, 1, 0, 1}, rgb, -1));
       }},
      {"e.tif", [&](auto p) { fixtures::write_tiff(p, 3, 2, 3, rgb); }},
      {"f.bmp", [&](auto p) { fixtures::write(p, fixtures::bmp24(3, 2, rgb)); }},
      {"g.tga", [&](auto p) { fixtures::write(p, fixtures::tga(3, 2, rgb, false, true)); }},
      {"h.ppm",
       [&](auto p) {
         const std::string t = "P6\n3 2\n255\n" + std::string(rgb.begin(), rgb.end());
         fixtures::write(p, Bytes(t.begin(), t.end()));
       }},
      {"i.hdr", [&](auto p) { fixtures::write(p, fixtures::hdr(3, 2, std::vector<float>(18))); }},
      {"j.exr", [&](auto p) { fixtures::write_exr(p, 3, 2, std::vector<float>(24, 0.5f)); }},
      {"k.heic", [&](auto p) { fixtures::write_heic(p, 64, 64, Bytes(64 * 64 * 3, 128), 1); }},
      {"l.psd",
       [&](auto p) {
         fixtures::write(
             p, fixtures::psd({.width = 2,
                               .height = 2,
                               .planes = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}}));
       }},
  };
  DecodeGate& gate = decode_gate();
  for (const Case& c : cases) {
    const auto path = tmp / c.name;
    c.make(path);
    // Over bytes read already, the decoder's pass is the only one.
    std::uint64_t before = gate.stats().entered;
    DecodedImage image = decode_image_upright(fixtures::read(path), path);
    EXPECT_GT(image.width, 0u) << c.name;
    EXPECT_EQ(gate.stats().entered, before + 1) << c.name;
    EXPECT_EQ(gate.stats().inside, 0u) << c.name;
    // From the path, the file's read enters first and the decoder adds to it.
    before = gate.stats().entered;
    const std::uint64_t nested = gate.stats().nested;
    EXPECT_GT(open_image_any(path).width, 0u) << c.name;
    EXPECT_EQ(gate.stats().entered, before + 1) << c.name;
    EXPECT_EQ(gate.stats().nested, nested + 1) << c.name;
    EXPECT_EQ(gate.stats().bytes_inside, 0u) << c.name;
  }
  // Refused after the header: the decode leaves the gate all the same.
  Bytes png = fixtures::png(64, 64, 3, 8, Bytes(64 * 64 * 3, 7));
  png.resize(png.size() - 40);
  const std::uint64_t before = gate.stats().entered;
  EXPECT_THROW(decode_image_bytes(png), DecodeError);
  EXPECT_EQ(gate.stats().entered, before + 1);
  EXPECT_EQ(gate.stats().inside, 0u);
  EXPECT_EQ(gate.stats().bytes_inside, 0u);
}

TEST(DecodeGate, TheProcessGateIsSizedFromTheCores) {
  const DecodeGate& gate = decode_gate();
  EXPECT_EQ(gate.slots(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_GE(gate.budget(), 256u << 20);
}

} // namespace
} // namespace lumora::imaging
