/*
 * Turns a manifest's text into a ManifestRecord, or throws ManifestReadError at the first thing it
 * refuses. The text is parsed into a node tree, a Reader walks the root object's keys and checks
 * each known value's type and range, and what follows the object is looked at last. The field
 * slots tie the walk together: the same number picks the key's name, its duplicate flag and the
 * member it fills.
 */
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/json_tree.hpp"
#include "db/backup.hpp"

namespace lumora::db {

namespace {

using json_tree::Node;
using Kind = json_tree::Node::Kind;

// Slots index both kNames and the seen flags, so kFieldCount stays last; it also serves as the
// value for a key that matches no name.
enum Field : std::size_t {
  kFormat,
  kAppVersion,
  kCreatedAt,
  kPlatform,
  kDataDir,
  kThumbnailsDir,
  kRefThumbsDir,
  kDerivativesDir,
  kIncludePreviews,
  kPreviewsMirror,
  kDbBytes,
  kThumbnailFiles,
  kRefThumbFiles,
  kPreviewFiles,
  kFieldCount
};

// In the order of Field. A name left out would still compile, with an empty view at the end and
// the later slots answering to the wrong keys.
constexpr std::array<std::string_view, kFieldCount> kNames = {
    "format",         "app_version",     "created_at",      "platform",         "data_dir",
    "thumbnails_dir", "ref_thumbs_dir",  "derivatives_dir", "include_previews", "previews_mirror",
    "db_bytes",       "thumbnail_files", "ref_thumb_files", "preview_files"};

// Holds only a view, so the text must outlive the reader.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[noreturn]] void fail(std::string_view what, std::size_t end) const {
    throw ManifestReadError(json_tree::at_place(text_, what, end));
  }
  [[noreturn]] void invalid_type(const Node& n, std::string_view expected) const {
    fail(fmt::format("invalid type: {}, expected {}", json_tree::describe(n), expected), n.end);
  }

  std::string text(const Node& n) const {
    if (n.kind != Kind::kString) invalid_type(n, "a string");
    return n.text;
  }
  bool boolean(const Node& n) const {
    if (n.kind != Kind::kBool) invalid_type(n, "a boolean");
    return n.boolean;
  }
  // Range-checks before narrowing: for u32, 4294967295 passes and 4294967296 is an invalid value,
  // while a string or boolean is an invalid type.
  template <class T> T integer(const Node& n, std::string_view type) const {
    using Limits = std::numeric_limits<T>;
    if (n.kind == Kind::kUint) {
      if (n.unsigned_integer > static_cast<std::uint64_t>(Limits::max()))
        fail(fmt::format("invalid value: {}, expected {}", json_tree::describe(n), type), n.end);
      return static_cast<T>(n.unsigned_integer);
    }
    if (n.kind == Kind::kInt) {
      // The minimum of an unsigned type is 0, so a negative number fails the first test. The upper
      // bound is compared for positive values only, because a negative one cast to unsigned would
      // look huge.
      if (n.integer < static_cast<std::int64_t>(Limits::min()) ||
          (n.integer > 0 &&
           static_cast<std::uint64_t>(n.integer) > static_cast<std::uint64_t>(Limits::max())))
        fail(fmt::format("invalid value: {}, expected {}", json_tree::describe(n), type), n.end);
      return static_cast<T>(n.integer);
    }
    invalid_type(n, type);
  }

  ManifestRecord manifest(const Node& n) const {
    if (n.kind != Kind::kObject) invalid_type(n, "struct BackupManifest");
    ManifestRecord m;
    std::array<bool, kFieldCount> seen{};
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      std::size_t slot = kFieldCount;
      for (std::size_t f = 0; f < kFieldCount; ++f)
        if (kNames[f] == n.keys[i]) slot = f;
      if (slot == kFieldCount) continue; // a newer writer's field
      // Refused even when both values agree. Unknown keys have already been passed over, so
      // repeating one does not fail here.
      if (seen[slot]) fail(fmt::format("duplicate field `{}`", kNames[slot]), n.key_ends[i]);
      seen[slot] = true;
      const Node& v = n.items[i];
      switch (slot) {
      case kFormat: m.format = integer<std::uint32_t>(v, "u32"); break;
      case kAppVersion: m.app_version = text(v); break;
      case kCreatedAt: m.created_at = text(v); break;
      case kPlatform: m.platform = text(v); break;
      case kDataDir: m.data_dir = text(v); break;
      case kThumbnailsDir: m.thumbnails_dir = text(v); break;
      case kRefThumbsDir: m.ref_thumbs_dir = text(v); break;
      case kDerivativesDir: m.derivatives_dir = text(v); break;
      case kIncludePreviews: m.include_previews = boolean(v); break;
      case kPreviewsMirror:
        // A null leaves the member empty, yet the slot counts as seen, so a second previews_mirror
        // is still a duplicate.
        if (v.kind != Kind::kNull) m.previews_mirror = text(v);
        break;
      case kDbBytes: m.db_bytes = integer<std::int64_t>(v, "i64"); break;
      case kThumbnailFiles: m.thumbnail_files = integer<std::uint64_t>(v, "u64"); break;
      case kRefThumbFiles: m.ref_thumb_files = integer<std::uint64_t>(v, "u64"); break;
      // Takes kPreviewFiles. A field added to the enum needs its own case, or its value would land
      // here.
      default: m.preview_files = integer<std::uint64_t>(v, "u64"); break;
      }
    }
    // Waits until the last key is read, since keys may come in any order. With several missing,
    // the first in Field order is named.
    for (std::size_t slot = 0; slot < kFieldCount; ++slot)
      if (!seen[slot] && slot != kPreviewsMirror)
        fail(fmt::format("missing field `{}`", kNames[slot]), n.end);
    return m;
  }

private:
  std::string_view text_;
};

} // namespace

ManifestRecord read_backup_manifest(std::string_view text) {
  const Reader reader(text);
  Node root;
  try {
    root = json_tree::parse(text);
  } catch (const json_tree::SyntaxError& e) {
    // Syntax errors leave as the same type as field errors, so callers catch one exception.
    throw ManifestReadError(e.what());
  }
  ManifestRecord m = reader.manifest(root);
  // Comes after the fields, so a bad field is reported ahead of trailing text.
  if (auto at = json_tree::trailing_at(text, root)) reader.fail("trailing characters", *at);
  return m;
}

} // namespace lumora::db
