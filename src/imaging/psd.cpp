/*
 * Reads the merged picture of a layered document by walking its sections in stored order: header,
 * colour mode data, image resources, layers, then the composite itself. Reader hides whether the
 * bytes come from a file or from memory, and every step moves its one shared position, so the
 * reads in read_composite cannot be reordered. Failures leave as DecodeError through fail, except
 * in read_layered_resources, which turns them into an empty answer. find_image_resource works on
 * the section bytes that read_layered_resources returns and needs no Reader.
 */
#include "imaging/psd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/user_file.hpp"
#include "imaging/decode_gate.hpp"
#include "imaging/source_file.hpp"

namespace lumora::imaging {
namespace {

constexpr std::uint32_t kMaxSide = 40000;
// Limits the channel planes and the RGB result together, in bytes.
constexpr std::uint64_t kMemoryCeiling = 1073741824;

[[noreturn]] void fail(const std::string& text) { throw DecodeError("psd: " + text); }

std::string os_text(int err) { return std::system_category().message(err); }

struct Header {
  std::uint16_t version;
  std::uint16_t channels;
  std::uint32_t height;
  std::uint32_t width;
  std::uint16_t depth;
  std::uint16_t mode;
};

// Modes other than 3 and 4 count as one grey plane, so read_header must turn away unsupported
// modes before it asks.
int channels_needed(std::uint16_t mode) { return mode == 3 ? 3 : mode == 4 ? 4 : 1; }

// A big-endian cursor over a file or a caller's bytes. In memory mode offset_ never passes size_,
// which keeps the subtraction in read_exact from wrapping.
class Reader {
public:
  explicit Reader(const std::filesystem::path& path) : buffer_(std::make_unique<char[]>(kBuffer)) {
    try {
      // Ownership moves to file_ here. The destructor does not run when a constructor throws, so
      // the fstat failure below has to close the file itself.
      file_ = open_user_stdio(path).release();
    } catch (const UserFileError& e) {
      fail(fmt::format("open {}: {}", path_text(path), detail::source_error_text(e)));
    }
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0) {
      int err = errno;
      std::fclose(file_);
      file_ = nullptr;
      fail(fmt::format("stat: {}", os_text(err)));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    // Must come before the first read. The buffer outlives the stream because the destructor body
    // closes the file before the members are destroyed.
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBuffer);
  }
  // Bytes the caller keeps alive for the reader's lifetime.
  explicit Reader(std::span<const std::uint8_t> bytes)
      : memory_(bytes.data()), size_(bytes.size()), memory_mode_(true) {}
  ~Reader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::uint64_t size() const { return size_; }

  void read_exact(void* out, std::size_t n) {
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (n == 0) return;
    if (memory_mode_) {
      if (size_ - offset_ < n) fail("truncated (unexpected end of file)");
      std::memcpy(out, memory_ + offset_, n);
      offset_ += n;
      return;
    }
    if (std::fread(out, 1, n, file_) != n) {
      fail(fmt::format("truncated ({})", std::ferror(file_)
                                             ? os_text(errno)
                                             : std::string("unexpected end of file")));
    }
  }
  // Reads up to eight bytes, high byte first: 00 00 01 02 gives 258.
  std::uint64_t be(int bytes) {
    std::uint8_t b[8];
    read_exact(b, static_cast<std::size_t>(bytes));
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v = v << 8 | b[i];
    return v;
  }
  std::uint64_t position() {
    if (memory_mode_) return offset_;
    off_t pos = ftello(file_);
    if (pos < 0) fail(fmt::format("seek ({})", os_text(errno)));
    return static_cast<std::uint64_t>(pos);
  }
  void seek(std::uint64_t pos) {
    if (memory_mode_) {
      if (pos > size_) fail(fmt::format("seek ({})", os_text(EINVAL)));
      offset_ = pos;
      return;
    }
    if (pos > static_cast<std::uint64_t>(INT64_MAX) ||
        fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) {
      fail(fmt::format("seek ({})", os_text(errno == 0 ? EINVAL : errno)));
    }
  }
  // Sections are passed over by seeking, never read.
  void skip(std::uint64_t length) {
    std::uint64_t target = 0;
    // Lengths come from the file and can be 64 bits wide, so the sum is checked for wrapping
    // before it is compared with the size. The comparison is needed because fseeko accepts a
    // position past the end of a file.
    if (__builtin_add_overflow(position(), length, &target)) fail("section length overflows");
    if (target > size_) fail("truncated");
    seek(target);
  }

private:
  static constexpr std::size_t kBuffer = 1 << 20;
  std::unique_ptr<char[]> buffer_;
  std::FILE* file_ = nullptr;
  const std::uint8_t* memory_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
  // A flag of its own, since the pointer of an empty span may be null and could not tell the two
  // modes apart.
  bool memory_mode_ = false;
};

// Checks everything the later arithmetic relies on: non-zero sides of at most kMaxSide, a depth of
// 8 or 16, and enough channels for the mode. With these limits the products of width, height and
// channel count fit in 64 bits.
Header read_header(Reader& in) {
  std::uint8_t h[26];
  in.read_exact(h, sizeof h);
  auto u16 = [&](int o) { return static_cast<std::uint16_t>(h[o] << 8 | h[o + 1]); };
  auto u32 = [&](int o) {
    return std::uint32_t(h[o]) << 24 | std::uint32_t(h[o + 1]) << 16 |
           std::uint32_t(h[o + 2]) << 8 | h[o + 3];
  };
  if (std::memcmp(h, "8BPS", 4) != 0) fail("not a Photoshop file");
  // Height is stored before width, and the members of Header follow that order.
  Header hd{u16(4), u16(12), u32(14), u32(18), u16(22), u16(24)};
  if (hd.version != 1 && hd.version != 2) fail(fmt::format("unknown version {}", hd.version));
  if (hd.mode != 1 && hd.mode != 3 && hd.mode != 4 && hd.mode != 8) {
    fail(fmt::format("color mode {} is not supported", hd.mode));
  }
  if (hd.depth != 8 && hd.depth != 16) fail(fmt::format("{}-bit depth is not supported", hd.depth));
  if (hd.width == 0 || hd.height == 0) fail("empty image");
  if (hd.width > kMaxSide || hd.height > kMaxSide) {
    fail(fmt::format("{}x{} is over the decode ceiling", hd.width, hd.height));
  }
  if (hd.channels < channels_needed(hd.mode)) fail("fewer channels than the color mode needs");
  return hd;
}

// PackBits expansion of one row into exactly out.size() bytes.
void unpack_bits(const std::vector<std::uint8_t>& in, std::span<std::uint8_t> out) {
  std::size_t i = 0, o = 0;
  while (i < in.size() && o < out.size()) {
    // A control byte below 128 copies the next h + 1 bytes, one above 128 repeats the next byte
    // 257 - h times, and 128 itself does nothing. So FE AA 02 80 00 2A expands to AA AA AA 80 00
    // 2A.
    std::uint8_t h = in[i++];
    if (h < 128) {
      std::size_t n = std::size_t(h) + 1;
      if (in.size() - i < n || out.size() - o < n) fail("corrupt RLE row");
      std::memcpy(out.data() + o, in.data() + i, n);
      i += n, o += n;
    } else if (h > 128) {
      std::size_t n = 257 - std::size_t(h);
      if (i >= in.size() || out.size() - o < n) fail("corrupt RLE row");
      std::memset(out.data() + o, in[i++], n);
      o += n;
    }
  }
  // Input left over once the row is full is ignored, but a row that ends early is an error,
  // because the rest of the buffer would still hold the previous row.
  if (o < out.size()) fail("short RLE row");
}

void store_row(std::span<const std::uint8_t> row, int depth, std::uint8_t* plane_row,
               std::uint32_t width) {
  if (depth == 8) {
    std::memcpy(plane_row, row.data(), width);
    return;
  }
  // Scales 16 bits to 8 with rounding: 32768 becomes 128 and 65535 becomes 255. The largest
  // intermediate value, 16744192, fits in 32 bits.
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint32_t v = std::uint32_t(row[2 * x]) << 8 | row[2 * x + 1];
    plane_row[x] = static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
  }
}

} // namespace

namespace {

Rgb8Image read_composite(Reader& in) {
  const Header hd = read_header(in);
  const bool v2 = hd.version == 2;
  const int len_bytes = v2 ? 8 : 4;

  in.skip(in.be(4)); // colour mode data
  in.skip(in.be(4)); // image resources

  const std::uint64_t layer_len = in.be(len_bytes);
  const std::uint64_t after_len = in.position();
  bool transparency = false;
  // The layer section opens with the length of its layer info, followed by a two-byte layer count;
  // a shorter section has no room for both. A negative count says that the first channel after the
  // colours is the transparency of the composite.
  if (layer_len >= (v2 ? 10u : 6u)) {
    std::uint64_t info_len = in.be(len_bytes);
    if (info_len >= 2) transparency = static_cast<std::int16_t>(in.be(2)) < 0;
  }
  // Goes back to the start of the section, so that the skip lands on the composite however much
  // was peeked at above.
  in.seek(after_len);
  in.skip(layer_len);

  const int need = channels_needed(hd.mode);
  const int to_read = need + (transparency && hd.channels > need ? 1 : 0);
  const std::uint64_t w = hd.width, h = hd.height;
  // Each pixel costs one byte per plane read plus three for the result. RGB without transparency
  // takes six, so 10000x10000 needs 600000000 bytes and passes, while 20000x10000 needs 1200000000
  // and is refused.
  if (w * h * std::uint64_t(to_read + 3) > kMemoryCeiling) {
    fail("image is over the decode memory ceiling");
  }
  // Taken before the large allocations and held until this function returns.
  const DecodeGate::Pass pass = enter_decode_gate(w, h, to_read + 3);
  const std::uint64_t compression = in.be(2);
  if (compression > 1) fail(fmt::format("compression {} is not supported", compression));
  const std::size_t bps = hd.depth / 8;
  const std::size_t row_len = std::size_t(w) * bps;

  std::vector<std::vector<std::uint8_t>> planes(static_cast<std::size_t>(to_read));
  std::vector<std::uint8_t> row(row_len);
  if (compression == 0) {
    // Channels are stored one whole plane after another, so those past to_read can simply be left
    // unread.
    for (int c = 0; c < to_read; ++c) {
      planes[c].resize(w * h);
      for (std::uint64_t y = 0; y < h; ++y) {
        in.read_exact(row.data(), row_len);
        store_row(row, hd.depth, planes[c].data() + y * w, hd.width);
      }
    }
  } else {
    const std::uint64_t entry_bytes = v2 ? 4 : 2;
    std::uint64_t entries = 0, table_bytes = 0;
    if (__builtin_mul_overflow(std::uint64_t(hd.channels), h, &entries) ||
        __builtin_mul_overflow(entries, entry_bytes, &table_bytes)) {
      fail("count table overflows");
    }
    // Checked before the allocation, so a header that claims more rows than the file could list
    // does not reserve memory for them.
    if (table_bytes > in.size()) fail("truncated");
    std::vector<std::uint8_t> table(table_bytes);
    // The table lists the packed size of each row of all stored channels, including those not used
    // here. It has to be read whole because the row data begins right after it.
    in.read_exact(table.data(), table.size());
    // Even a row packed as single-byte literals takes two bytes per pixel byte, so a larger count,
    // beyond a little slack, points to broken data. For an 8-bit row of 3000 pixels the limit is
    // 6064 bytes.
    const std::uint64_t plausible = std::min<std::uint64_t>(2 * row_len + 64, in.size());
    std::vector<std::uint8_t> packed;
    for (int c = 0; c < to_read; ++c) {
      planes[c].resize(w * h);
      for (std::uint64_t y = 0; y < h; ++y) {
        // Counts run channel by channel: with 100 rows, row 5 of channel 1 is entry 105, at byte
        // 210 for two-byte entries.
        const std::uint8_t* e = table.data() + (std::uint64_t(c) * h + y) * entry_bytes;
        std::uint64_t count = v2 ? (std::uint64_t(e[0]) << 24 | std::uint64_t(e[1]) << 16 |
                                    std::uint64_t(e[2]) << 8 | e[3])
                                 : (std::uint64_t(e[0]) << 8 | e[1]);
        if (count > plausible) fail("implausible row length");
        packed.resize(count);
        in.read_exact(packed.data(), packed.size());
        unpack_bits(packed, row);
        store_row(row, hd.depth, planes[c].data() + y * w, hd.width);
      }
    }
  }

  Rgb8Image out{hd.width, hd.height, std::vector<std::uint8_t>(w * h * 3)};
  for (std::size_t p = 0; p < w * h; ++p) {
    unsigned rgb[3];
    if (hd.mode == 3) {
      rgb[0] = planes[0][p], rgb[1] = planes[1][p], rgb[2] = planes[2][p];
    } else if (hd.mode == 4) {
      // The CMYK planes hold 255 for no ink, so multiplying by the black plane gives RGB directly:
      // 200 with k = 128 becomes 100.
      unsigned k = planes[3][p];
      for (int i = 0; i < 3; ++i)
        rgb[i] = planes[i][p] * k / 255;
    } else {
      rgb[0] = rgb[1] = rgb[2] = planes[0][p];
    }
    if (to_read > need) {
      // Blends over white with rounding: a colour of 100 at alpha 128 becomes 177, and alpha 0
      // gives 255.
      unsigned a = planes[need][p];
      for (unsigned& c : rgb)
        c = ((255 - a) * 255 + c * a + 127) / 255;
    }
    for (int i = 0; i < 3; ++i)
      out.pixels[p * 3 + i] = static_cast<std::uint8_t>(rgb[i]);
  }
  return out;
}

} // namespace

Rgb8Image read_layered_composite(const std::filesystem::path& path) {
  Reader in(path);
  return read_composite(in);
}

Rgb8Image read_layered_composite(std::span<const std::uint8_t> bytes) {
  Reader in(bytes);
  return read_composite(in);
}

std::optional<std::vector<std::uint8_t>> read_layered_resources(const std::filesystem::path& path,
                                                                std::uint16_t required_mode,
                                                                std::uint64_t max_bytes) {
  try {
    Reader in(path);
    const Header hd = read_header(in);
    if (hd.mode != required_mode) return std::nullopt;
    in.skip(in.be(4)); // colour mode data
    const std::uint64_t n = in.be(4);
    std::uint64_t end = 0;
    // The size limit and the file's end are both tested before the section is allocated, as n is
    // whatever the file claims.
    if (n > max_bytes || __builtin_add_overflow(in.position(), n, &end) || end > in.size()) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> section(n);
    in.read_exact(section.data(), section.size());
    return section;
  } catch (const std::exception&) {
    // Also catches a failed allocation, which keeps the promise that this never throws.
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> find_image_resource(std::span<const std::uint8_t> section,
                                                             std::uint16_t id) {
  const std::size_t n = section.size();
  std::size_t o = 0;
  // The smallest block is 12 bytes: signature, id, an empty padded name and the data size. Since o
  // never exceeds n here, the subtraction cannot wrap.
  while (n - o >= 12) {
    const std::uint8_t* b = section.data();
    if (std::memcmp(b + o, "8BIM", 4) != 0) return std::nullopt;
    std::uint16_t block_id = static_cast<std::uint16_t>(b[o + 4] << 8 | b[o + 5]);
    // The name is a length byte plus text, padded together to an even size: length 0 takes 2
    // bytes, 3 takes 4, and 4 takes 6.
    std::size_t size_at = o + 6 + ((std::size_t(b[o + 6]) + 2) & ~std::size_t(1));
    if (size_at + 4 > n) return std::nullopt;
    std::size_t d = std::size_t(b[size_at]) << 24 | std::size_t(b[size_at + 1]) << 16 |
                    std::size_t(b[size_at + 2]) << 8 | b[size_at + 3];
    std::size_t data_at = size_at + 4;
    if (d > n - data_at) return std::nullopt;
    if (block_id == id) {
      return std::vector<std::uint8_t>(b + data_at, b + data_at + d);
    }
    // Data is padded to an even size too. A first block with an empty name and 5 data bytes has
    // its data at 12, and the next block starts at 18.
    o = data_at + d + (d & 1);
    if (o > n) return std::nullopt;
  }
  return std::nullopt;
}

} // namespace lumora::imaging
