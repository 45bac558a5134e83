/*
 * Makes repeatable input for the ingest tests and looks at the folders they leave behind. Content
 * comes from a seed, so equal seeds give equal bytes. The two tree walkers visit every level and
 * need root to exist, since the iterator throws otherwise.
 */
#include "ingest_support.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "fixtures.hpp"

namespace lumora::processing::testing {
namespace fs = std::filesystem;
namespace fx = imaging::fixtures;

std::string camera_jpeg(int seed) {
  fx::Bytes rgb(16 * 12 * 3);
  // Seed 0 starts 0, 7, 14 and seed 1 starts 31, 38, 45; seeds 256 apart give the same pixels.
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
  fx::Bytes jpeg = fx::jpeg(16, 12, rgb);
  return std::string(jpeg.begin(), jpeg.end());
}

std::string filler_bytes(std::size_t size, int seed) {
  std::string out(size, '\0');
  // Xorshift never leaves a zero state, so seed 0 starts from a nonzero constant.
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const fs::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> tree_names(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(e.path(), root).string());
  // Directory iteration order is unspecified, so sorting makes lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> pending_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.front() == '.' && name.ends_with(".part")) out.push_back(e.path());
  }
  return out;
}

} // namespace lumora::processing::testing
