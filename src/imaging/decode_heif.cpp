// HEIC/HEIF through libheif. A primary image with its own rotation or mirror
// property is oriented by libheif and its EXIF orientation ignored; otherwise
// the EXIF orientation is applied here.
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <libheif/heif.h>

#include "core/text.hpp"
#include "exif/byte_source.hpp"
#include "exif/heif_fd_reader.hpp"
#include "imaging/codec.hpp"
#include "imaging/decode_gate.hpp"
#include "imaging/source_file.hpp"

namespace lumora::imaging::detail {
namespace {

// The most that primary_transform will load for a meta box; a larger one counts as having no
// transform.
constexpr std::uint64_t kMaxMetaBox = 16u << 20;

// Reads a big-endian number; the caller makes sure that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Offsets are relative to the source the box was read from. In primary_transform that is the file
// for the meta box, but the loaded copy of its content for the boxes inside it.
struct Box {
  std::array<char, 4> type{};
  std::uint64_t body = 0; // offset of the content
  std::uint64_t end = 0;
};

// The box at pos within [pos, limit), or none when its header is unreadable.
std::optional<Box> box_at(const exif::ByteSource& src, std::uint64_t pos, std::uint64_t limit) {
  std::array<std::uint8_t, 16> h{};
  // pos must not be beyond limit, or the unsigned difference wraps; the walking loops ensure it by
  // testing pos first.
  if (limit - pos < 8 || !src.read_at(pos, std::span(h).first(8))) return std::nullopt;
  Box box;
  std::memcpy(box.type.data(), h.data() + 4, 4);
  std::uint64_t size = be32(h.data());
  box.body = pos + 8;
  // Size 1 means that the real size follows the type as 64 bits, which makes the header 16 bytes
  // long; size 0 means that the box runs up to limit.
  if (size == 1) {
    if (limit - pos < 16 || !src.read_at(pos + 8, std::span(h).subspan(8, 8))) return std::nullopt;
    size = std::uint64_t(be32(h.data() + 8)) << 32 | be32(h.data() + 12);
    box.body = pos + 16;
  } else if (size == 0) {
    size = limit - pos;
  }
  // The size includes the header, so a smaller one is refused. This is also what keeps the walking
  // loops finite: end is always past pos, and never past limit.
  if (size < box.body - pos || size > limit - pos) return std::nullopt;
  box.end = pos + size;
  return box;
}

bool is(const Box& b, const char* type) { return std::memcmp(b.type.data(), type, 4) == 0; }

// A transform of the unit square as EXIF orientations name them: where a
// point (u, v) of the stored grid (origin top-left) lands in the upright image.
struct Point {
  double u, v;
};
// Values outside 2 to 8 leave the point alone. Orientation 6 sends the top-left corner (0, 0) to
// (1, 0), the top right: a quarter turn clockwise.
Point oriented(Point p, std::uint32_t orientation) {
  switch (orientation) {
  case 2: return {1 - p.u, p.v};
  case 3: return {1 - p.u, 1 - p.v};
  case 4: return {p.u, 1 - p.v};
  case 5: return {p.v, p.u};
  case 6: return {1 - p.v, p.u};
  case 7: return {1 - p.v, 1 - p.u};
  case 8: return {p.v, 1 - p.u};
  default: return p;
  }
}

// The orientation whose mapping equals the composed one; a probe point off
// every symmetry axis tells the eight apart.
std::uint32_t orientation_of(std::uint32_t first, std::uint32_t then) {
  // Multiples of 1/8 are exact in binary, so comparing with == works. Two turns of orientation 6
  // take the probe to (0.75, 0.125) and then to (0.875, 0.75), which is where orientation 3 puts
  // it.
  constexpr Point kProbe{0.125, 0.25};
  const Point want = oriented(oriented(kProbe, first), then);
  for (std::uint32_t o = 1; o <= 8; ++o) {
    const Point got = oriented(kProbe, o);
    if (got.u == want.u && got.v == want.v) return o;
  }
  // Not reached in practice: two of the eight orientations combined always make another of them.
  return 1;
}

// One transformative property as an orientation, as libheif applies it: irot
// turns anticlockwise by a quarter per step; imir with axis 0 mirrors top to
// bottom, with axis 1 left to right (the test over libheif's own files holds
// this to what its decoder does).
std::uint32_t property_orientation(const std::array<char, 4>& type, std::uint8_t value) {
  if (std::memcmp(type.data(), "irot", 4) == 0) {
    // Indexed by the number of anticlockwise quarter turns: one is orientation 8, two are 3, three
    // are 6.
    constexpr std::uint32_t kTurns[4] = {1, 8, 3, 6};
    return kTurns[value & 3];
  }
  // Whatever is not irot is taken as imir, so the caller has to check the type first.
  return (value & 1) ? 2 : 4;
}

// The transform the primary item's irot and imir properties make, in their
// association order; none when it has neither (then EXIF orientation rules).
std::optional<std::uint32_t> primary_transform(const exif::ByteSource& file) {
  try {
    std::optional<Box> meta;
    // Steps over the top-level boxes by reading their headers alone, so the coded image data is
    // not loaded.
    for (std::uint64_t pos = 0; pos < file.size();) {
      auto b = box_at(file, pos, file.size());
      if (!b) return std::nullopt;
      if (is(*b, "meta")) {
        meta = b;
        break;
      }
      pos = b->end;
    }
    if (!meta || meta->end - meta->body > kMaxMetaBox || meta->end - meta->body < 4)
      return std::nullopt;
    // From here on the work is done on this copy, and offsets index bytes instead of the file.
    std::vector<std::uint8_t> bytes(meta->end - meta->body);
    if (!file.read_at(meta->body, bytes)) return std::nullopt;
    exif::MemorySource src(bytes);
    const std::uint64_t n = bytes.size();

    struct Property {
      std::array<char, 4> type;
      std::uint8_t first_byte; // of the content, 0 when empty
    };
    std::optional<std::uint32_t> primary;
    std::vector<Property> properties; // ipco children, index 1 first
    std::optional<Box> ipma;
    for (std::uint64_t pos = 4; pos < n;) { // meta is a full box: skip version and flags
      auto b = box_at(src, pos, n);
      if (!b) break;
      // After 4 bytes of version and flags comes the primary item's number, 16 bits in version 0
      // and 32 bits in later ones. That is why 6 bytes are the minimum, and 8 for the wide form.
      if (is(*b, "pitm") && b->end - b->body >= 6) {
        const std::uint8_t* p = bytes.data() + b->body;
        primary =
            p[0] == 0 ? std::uint32_t(p[4] << 8 | p[5]) : (b->end - b->body >= 8 ? be32(p + 4) : 0);
      } else if (is(*b, "iprp")) {
        for (std::uint64_t q = b->body; q < b->end;) {
          auto c = box_at(src, q, b->end);
          if (!c) break;
          if (is(*c, "ipco")) {
            for (std::uint64_t r = c->body; r < c->end;) {
              auto prop = box_at(src, r, c->end);
              if (!prop) break;
              // Properties of every type are kept, since ipma refers to them by position; leaving
              // out the uninteresting ones would shift the indices.
              properties.push_back(
                  {prop->type, prop->end > prop->body ? bytes[prop->body] : std::uint8_t(0)});
              r = prop->end;
            }
          } else if (is(*c, "ipma") && !ipma) {
            ipma = c;
          }
          q = c->end;
        }
      }
      pos = b->end;
    }
    // ipma is decoded after the whole walk, because the primary item's number and the property
    // list it depends on may come in any order.
    if (!primary || !ipma) return std::nullopt;

    std::uint64_t p = ipma->body, end = ipma->end;
    // p never moves past end, so the difference cannot wrap. Each read below asks first, and a
    // list that is cut short yields the transform gathered so far.
    auto need = [&](std::uint64_t k) { return end - p >= k; };
    if (!need(8)) return std::nullopt;
    const std::uint8_t version = bytes[p];
    // The lowest flag bit chooses between two-byte and one-byte associations.
    const bool wide_index = bytes[p + 3] & 1;
    std::uint32_t entries = be32(bytes.data() + p + 4);
    p += 8;
    std::optional<std::uint32_t> transform;
    for (std::uint32_t e = 0; e < entries; ++e) {
      std::uint32_t item = 0;
      if (version < 1) {
        if (!need(2)) return transform;
        item = bytes[p] << 8 | bytes[p + 1];
        p += 2;
      } else {
        if (!need(4)) return transform;
        item = be32(bytes.data() + p);
        p += 4;
      }
      if (!need(1)) return transform;
      // Entries vary in length, so those of other items are read through as well to find where the
      // next one starts.
      unsigned count = bytes[p++];
      for (unsigned a = 0; a < count; ++a) {
        unsigned index = 0;
        if (wide_index) {
          if (!need(2)) return transform;
          // The top bit marks a property as essential and is not part of the index: 0x8003 means
          // property 3. The one-byte form does the same with 7 bits.
          index = (bytes[p] << 8 | bytes[p + 1]) & 0x7FFF;
          p += 2;
        } else {
          if (!need(1)) return transform;
          index = bytes[p++] & 0x7F;
        }
        // Indices start at 1, and 0 stands for no property.
        if (item != *primary || index == 0 || index > properties.size()) continue;
        const Property& prop = properties[index - 1];
        if (std::memcmp(prop.type.data(), "irot", 4) == 0 ||
            std::memcmp(prop.type.data(), "imir", 4) == 0) {
          // Folds each property onto those before it, and the order matters. One irot step (8)
          // followed by an imir with axis 1 (2) gives orientation 7.
          transform = orientation_of(transform.value_or(1),
                                     property_orientation(prop.type, prop.first_byte));
        }
      }
    }
    return transform;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

bool primary_has_transform(const exif::ByteSource& file) {
  return primary_transform(file).has_value();
}

// Turns a C release function into a stateless deleter, so that each libheif object is freed on
// every return and throw.
template <typename T, void (*Free)(T*)> struct HeifDeleter {
  void operator()(T* p) const { Free(p); }
};
// libheif's release functions for handles and images take pointers to const, which does not match
// the type of Free; these two wrappers do.
void free_handle(heif_image_handle* h) { heif_image_handle_release(h); }
void free_image(heif_image* i) { heif_image_release(i); }

// A file that cannot be read counts as having no transform, so this check itself never fails a
// decode.
bool primary_has_transform(const std::filesystem::path& path) {
  try {
    return primary_has_transform(exif::FileSource(path));
  } catch (const std::exception&) {
  }
  return false;
}

// read_into fills the fresh context from the file or from memory.
template <class ReadInto>
DecodedImage decode_heif(const std::filesystem::path& path, std::uint32_t orientation,
                         bool own_transform, ReadInto read_into) {
  auto failed = [&](const heif_error& err) {
    return DecodeError(fmt::format("libheif failed on {}: {}", path_text(path),
                                   err.message ? err.message : "unknown error"));
  };

  // Declared before the handle and the image, so the context is destroyed after them. It is also
  // gone before this function returns, which bounds how long the source behind read_into is
  // needed.
  std::unique_ptr<heif_context, HeifDeleter<heif_context, heif_context_free>> ctx(
      heif_context_alloc());
  if (!ctx) throw DecodeError("libheif failed on " + path_text(path) + ": out of memory");
  heif_error err = read_into(ctx.get());
  if (err.code != heif_error_Ok) throw failed(err);
  heif_image_handle* raw_handle = nullptr;
  err = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  if (err.code != heif_error_Ok) throw failed(err);
  std::unique_ptr<heif_image_handle, HeifDeleter<heif_image_handle, free_handle>> handle(
      raw_handle);

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int channels = alpha ? 4 : 3;
  // No dimension ceiling here, only the allocation one: the coded planes plus the result.
  DecodeBudget budget(kDefaultLimits);
  // The sizes are known before any pixel is decoded. max(0, ...) keeps a negative value from
  // turning into a huge unsigned one.
  budget.reserve_pixels(std::max(0, heif_image_handle_get_width(handle.get())),
                        std::max(0, heif_image_handle_get_height(handle.get())), 2 * channels);
  const DecodeGate::Pass pass =
      enter_decode_gate(std::max(0, heif_image_handle_get_width(handle.get())),
                        std::max(0, heif_image_handle_get_height(handle.get())), 2 * channels);

  std::unique_ptr<heif_decoding_options,
                  HeifDeleter<heif_decoding_options, heif_decoding_options_free>>
      options(heif_decoding_options_alloc());
  // libheif applies irot and imir itself. own_transform must agree with this: if it were false for
  // such an image, the EXIF orientation would turn the pixels a second time.
  options->ignore_transformations = 0;
  heif_image* raw_image = nullptr;
  err = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get());
  if (err.code != heif_error_Ok) throw failed(err);
  std::unique_ptr<heif_image, HeifDeleter<heif_image, free_image>> image(raw_image);

  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The size is taken from the decoded image, not the handle, since it has to match the plane that
  // is copied.
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  // A stride shorter than a row would let the copy below run from one row into the next and past
  // the last.
  if (plane == nullptr || w <= 0 || h <= 0 || stride < w * channels) {
    throw DecodeError("decode libheif output: no interleaved RGB plane");
  }
  DecodedImage out = make_image(w, h, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  const std::size_t row = std::size_t(w) * channels;
  // Copied row by row because the plane may pad its rows: 5 RGB pixels take 15 bytes, while the
  // stride may be larger. The result is packed.
  for (int y = 0; y < h; ++y) {
    std::memcpy(out.samples8.data() + y * row, plane + std::size_t(y) * stride, row);
  }
  // Only one source of orientation is used: the file's own transform, already in the pixels, or
  // else EXIF.
  if (own_transform) return out;
  return apply_exif_orientation(std::move(out), orientation);
}

} // namespace

DecodedImage decode_heif_upright(const std::filesystem::path& path) {
  struct stat info {};
  // fd and reader are locals of this function, so both outlive the decode that reads through them.
  const UniqueFd fd = open_source<DecodeError>(path, &info);
  exif::HeifFdReader reader(fd.get(), static_cast<std::uint64_t>(info.st_size));
  return decode_heif(path, read_exif_orientation(path), primary_has_transform(path),
                     [&](heif_context* ctx) { return reader.read_into(ctx); });
}

// Gives the orientation that decode_heif_upright would bring about, as a number and without
// decoding pixels. The argument of value_or is evaluated in either case, so EXIF is read even when
// the file's own transform wins.
std::uint32_t heif_upright_orientation(Bytes bytes) {
  return primary_transform(exif::MemorySource(bytes)).value_or(read_exif_orientation(bytes));
}

// The path serves only for error messages here; the pixels, EXIF and transform all come from
// bytes.
DecodedImage decode_heif_upright(Bytes bytes, const std::filesystem::path& path) {
  return decode_heif(path, read_exif_orientation(bytes),
                     primary_has_transform(exif::MemorySource(bytes)), [&](heif_context* ctx) {
                       // libheif reads the caller's memory in place, so it must stay valid and
                       // unchanged until decode_heif returns.
                       return heif_context_read_from_memory_without_copy(ctx, bytes.data(),
                                                                         bytes.size(), nullptr);
                     });
}

} // namespace lumora::imaging::detail
