/*
 * Turns the recipe, outcomes and source stamps of a send into JSON text and reads such text back.
 * Writing builds a json value by small helper functions and dumps it. Reading goes through
 * read_text, which parses the text into a tree of nodes, lets a Reader pick typed values out of it
 * and then looks for leftover text. Reader::record matches keys or array positions to numbered
 * slots, so the order of a field table and the slot numbers in the callback beside it must agree.
 * The functions at the end judge a stored recipe, above all whether a file was sent as its own
 * bytes.
 */
#include "ftp/send_records.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "db/query.hpp"
#include "imaging/decode.hpp"
#include "logging/log.hpp"
#include "processing/transfer/sharpen.hpp"

namespace lumora::ftp {

namespace crop = processing::crop;
namespace adjust = processing::adjust;

namespace {

constexpr std::string_view kCommandTarget = "lumora_local_lib::commands::ftp";

using json_tree::Node;
using Kind = json_tree::Node::Kind;

// An unset value is written as an explicit null, so the key stays in the text. The optional
// readers take that null back as unset.
json opt_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
template <class T> json opt_int(const std::optional<T>& v) { return v ? json(*v) : json(nullptr); }

// The version written is kRecipeVersion, whatever r.version holds. A recipe read as version 1 and
// encoded again would therefore claim version 2, which changes how recipe_is_byte_copy judges its
// JPEG files.
json recipe_json(const SendRecipe& r) {
  json files = json::object();
  for (const auto& [path, f] : r.files)
    files[path] = json{{"crop", f.crop ? crop::to_json(*f.crop) : json(nullptr)},
                       {"adjust", f.adjust ? adjust::to_json(*f.adjust) : json(nullptr)},
                       {"remote_name", f.remote_name}};
  return json{{"version", kRecipeVersion},
              {"max_long_edge", r.max_long_edge},
              {"dont_enlarge", r.dont_enlarge},
              {"jpeg_quality", r.jpeg_quality},
              {"max_file_size_kb", r.max_file_size_kb},
              {"sharpen", r.sharpen},
              {"watermark", r.watermark ? watermark::to_json(*r.watermark) : json(nullptr)},
              {"embed_metadata", r.embed_metadata},
              {"files", std::move(files)}};
}

// The first four keys are always present, with error as null when there is none. The local and
// metadata keys follow just when set, so rows from outcome_rows_for_summary encode to exactly four
// keys.
json outcome_json(const OutcomeRow& o) {
  json out{{"source_path", o.source_path},
           {"bytes", o.bytes},
           {"ok", o.ok},
           {"error", opt_text(o.error)}};
  if (o.local_path) out["local_path"] = *o.local_path;
  if (o.local_error) out["local_error"] = *o.local_error;
  if (o.metadata_error) out["metadata_error"] = *o.metadata_error;
  return out;
}

json stamp_json(const SourceStamp& s) {
  return json{{"size", s.size},
              {"mtime_ms", opt_int(s.mtime_ms)},
              {"taken", opt_int(s.taken)},
              {"subsec_ms", opt_int(s.subsec_ms)}};
}

// The index of a rule in its table is the slot number handed to the callback, and also the
// position of the field when a record comes as an array. Inserting a rule in the middle shifts
// both.
struct FieldRule {
  std::string_view name;
  bool required;
};

// Reads records out of a tree; every failure names its place in the text.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  // end is an offset into text_, from which json_tree::at_place adds the place to the message. The
  // nodes carry such offsets for themselves and for their keys.
  [[noreturn]] void fail(std::string_view what, std::size_t end) const {
    throw RecordReadError(json_tree::at_place(text_, what, end));
  }

  // An object by name, or an array by position. Fields absent from either
  // keep the value they had unless required.
  template <std::size_t N, class ReadSlot>
  void record(const Node& n, std::string_view name, const std::array<FieldRule, N>& fields,
              ReadSlot&& read) {
    // Values are read in the order of the text, and missing fields are looked for afterwards. A
    // wrong type in a field that is present is thus reported ahead of a field that is absent.
    if (n.kind == Kind::kObject) {
      std::array<bool, N> seen{};
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        std::size_t slot = N;
        for (std::size_t f = 0; f < N; ++f)
          if (fields[f].name == n.keys[i]) slot = f;
        // A key without a slot is passed over without looking at its value, so that value may have
        // any type.
        if (slot == N) continue;
        // This comes before the second value is read, so a repeated key is refused even when both
        // values are equal.
        if (seen[slot]) fail(fmt::format("duplicate field `{}`", fields[slot].name), n.key_ends[i]);
        seen[slot] = true;
        read(slot, n.items[i]);
      }
      for (std::size_t slot = 0; slot < N; ++slot)
        if (!seen[slot] && fields[slot].required)
          fail(fmt::format("missing field `{}`", fields[slot].name), n.end);
      return;
    }
    // Position decides the slot here. For an outcome, ["a.jpg", 10, true] fills slots 0 to 2 and
    // leaves the optional error unset, while ["a.jpg", 10] stops at the required slot 2 with
    // "invalid length 2, expected struct OutcomeRow with 4 elements".
    if (n.kind == Kind::kArray) {
      for (std::size_t slot = 0; slot < N; ++slot) {
        if (slot < n.items.size())
          read(slot, n.items[slot]);
        else if (fields[slot].required)
          fail(fmt::format("invalid length {}, expected struct {} with {} elements", n.items.size(),
                           name, N),
               n.end);
      }
      // Surplus elements are an error, unlike unknown keys of an object, because a position has no
      // name by which it could be skipped.
      if (n.items.size() > N)
        fail(fmt::format("invalid length {}, expected fewer elements in array", n.items.size()),
             n.end);
      return;
    }
    invalid_type(n, fmt::format("struct {}", name));
  }

  std::string string(const Node& n) {
    if (n.kind != Kind::kString) invalid_type(n, "a string");
    return n.text;
  }
  std::optional<std::string> opt_string(const Node& n) {
    if (n.kind == Kind::kNull) return std::nullopt;
    return string(n);
  }
  bool boolean(const Node& n) {
    if (n.kind != Kind::kBool) invalid_type(n, "a boolean");
    return n.boolean;
  }
  // Reads an integer node into T without wrapping: a value outside the range of T is refused, and
  // so is a floating-point node. For std::uint32_t, 4294967295 passes and 4294967296 fails.
  template <class T> T integer(const Node& n, std::string_view type) {
    if (n.kind == Kind::kUint) {
      if (n.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        fail(fmt::format("invalid value: {}, expected {}", json_tree::describe(n), type), n.end);
      return static_cast<T>(n.unsigned_integer);
    }
    if (n.kind == Kind::kInt) {
      // For an unsigned T the minimum is 0, so negative numbers fail the first test. The n.integer
      // > 0 guard keeps a negative number out of the unsigned comparison, where -5 would turn into
      // a huge value and be refused even for a signed T.
      if (n.integer < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (n.integer > 0 && static_cast<std::uint64_t>(n.integer) >
                                static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        fail(fmt::format("invalid value: {}, expected {}", json_tree::describe(n), type), n.end);
      return static_cast<T>(n.integer);
    }
    invalid_type(n, type);
  }
  template <class T> std::optional<T> opt_integer(const Node& n, std::string_view type) {
    if (n.kind == Kind::kNull) return std::nullopt;
    return integer<T>(n, type);
  }
  // Whole numbers are accepted as well, since 0 and 1 are ordinary slider and crop values. The
  // result is narrowed to float, so digits beyond its precision are lost.
  float f32(const Node& n) {
    if (n.kind == Kind::kFloat) return static_cast<float>(n.floating);
    if (n.kind == Kind::kInt) return static_cast<float>(n.integer);
    if (n.kind == Kind::kUint) return static_cast<float>(n.unsigned_integer);
    invalid_type(n, "f32");
  }
  void expect(const Node& n, Kind kind, std::string_view what) {
    if (n.kind != kind) invalid_type(n, what);
  }

  watermark::WatermarkSpec watermark_record(const Node& n) {
    watermark::WatermarkSpec w{};
    static constexpr std::array<FieldRule, 4> kFields = {
        {{"image_path", true}, {"position", true}, {"opacity_pct", true}, {"scale_pct", true}}};
    record(n, "WatermarkSpec", kFields, [&](std::size_t slot, const Node& v) {
      if (slot == 0) w.image_path = string(v);
      if (slot == 1) w.position = string(v);
      if (slot == 2) w.opacity_pct = integer<std::int64_t>(v, "i64");
      if (slot == 3) w.scale_pct = integer<std::int64_t>(v, "i64");
    });
    return w;
  }

  crop::CropRecord crop_record(const Node& n) {
    crop::CropRecord c;
    static constexpr std::array<FieldRule, 6> kFields = {{{"file_path", true},
                                                          {"crop_x", true},
                                                          {"crop_y", true},
                                                          {"crop_w", true},
                                                          {"crop_h", true},
                                                          {"rotation_deg", true}}};
    record(n, "CropRecord", kFields, [&](std::size_t slot, const Node& v) {
      if (slot == 0) c.file_path = string(v);
      if (slot == 1) c.crop_x = f32(v);
      if (slot == 2) c.crop_y = f32(v);
      if (slot == 3) c.crop_w = f32(v);
      if (slot == 4) c.crop_h = f32(v);
      if (slot == 5) c.rotation_deg = f32(v);
    });
    return c;
  }

  adjust::AdjustRecord adjust_record(const Node& n) {
    adjust::AdjustRecord a;
    // The last three fields may be absent, and then keep the defaults of AdjustRecord. The others
    // must be present, even when they are zero.
    static constexpr std::array<FieldRule, 14> kFields = {{{"file_path", true},
                                                           {"temp", true},
                                                           {"tint", true},
                                                           {"exposure", true},
                                                           {"contrast", true},
                                                           {"highlights", true},
                                                           {"shadows", true},
                                                           {"whites", true},
                                                           {"blacks", true},
                                                           {"vibrance", true},
                                                           {"saturation", true},
                                                           {"clarity", false},
                                                           {"texture", false},
                                                           {"curve", false}}};
    // In the order of kFields without file_path, so slot s belongs to sliders[s - 1]: slot 3,
    // exposure, writes sliders[2], and slot 12, texture, writes sliders[11]. Slot 13 is the curve,
    // which is no single number and has its own branch.
    float* sliders[] = {&a.temp,       &a.tint,       &a.exposure, &a.contrast,
                        &a.highlights, &a.shadows,    &a.whites,   &a.blacks,
                        &a.vibrance,   &a.saturation, &a.clarity,  &a.texture};
    record(n, "AdjustRecord", kFields, [&](std::size_t slot, const Node& v) {
      if (slot == 0)
        a.file_path = string(v);
      else if (slot <= 12)
        *sliders[slot - 1] = f32(v);
      else
        a.curve = curve(v);
    });
    return a;
  }

  // A point is an array of exactly two numbers, so [[0, 0], [0.5, 0.6]] gives two points and [[0,
  // 0, 1]] is refused. An empty array gives an empty curve; null is refused.
  std::vector<adjust::CurvePoint> curve(const Node& n) {
    expect(n, Kind::kArray, "a sequence");
    std::vector<adjust::CurvePoint> out;
    for (const Node& p : n.items) {
      expect(p, Kind::kArray, "an array of length 2");
      if (p.items.size() != 2)
        fail(fmt::format("invalid length {}, expected an array of length 2", p.items.size()),
             p.end);
      out.push_back({f32(p.items[0]), f32(p.items[1])});
    }
    return out;
  }

  RecipeFile recipe_file(const Node& n) {
    RecipeFile f;
    static constexpr std::array<FieldRule, 3> kFields = {
        {{"crop", false}, {"adjust", false}, {"remote_name", false}}};
    record(n, "RecipeFile", kFields, [&](std::size_t slot, const Node& v) {
      // A null crop or adjust means none, the same as leaving out the key. remote_name has no such
      // form: a null there fails as a wrong type.
      if (slot == 0) f.crop = v.kind == Kind::kNull ? std::nullopt : std::optional(crop_record(v));
      if (slot == 1)
        f.adjust = v.kind == Kind::kNull ? std::nullopt : std::optional(adjust_record(v));
      if (slot == 2) f.remote_name = string(v);
    });
    return f;
  }

  // No field is required, so "{}", the text recipe_json_or_empty falls back to, reads as a recipe
  // of version 0 without files. recipe_is_byte_copy then answers false for any path.
  SendRecipe recipe(const Node& n) {
    SendRecipe r;
    static constexpr std::array<FieldRule, 9> kFields = {{{"version", false},
                                                          {"max_long_edge", false},
                                                          {"dont_enlarge", false},
                                                          {"jpeg_quality", false},
                                                          {"max_file_size_kb", false},
                                                          {"sharpen", false},
                                                          {"watermark", false},
                                                          {"embed_metadata", false},
                                                          {"files", false}}};
    record(n, "SendRecipe", kFields, [&](std::size_t slot, const Node& v) {
      switch (slot) {
      case 0: r.version = integer<std::uint32_t>(v, "u32"); break;
      case 1: r.max_long_edge = integer<std::int64_t>(v, "i64"); break;
      case 2: r.dont_enlarge = boolean(v); break;
      case 3: r.jpeg_quality = integer<std::int64_t>(v, "i64"); break;
      case 4: r.max_file_size_kb = integer<std::int64_t>(v, "i64"); break;
      case 5: r.sharpen = string(v); break;
      case 6:
        r.watermark = v.kind == Kind::kNull ? std::nullopt : std::optional(watermark_record(v));
        break;
      case 7: r.embed_metadata = boolean(v); break;
      default:
        // The keys here are source paths and not field names, so they bypass record and its
        // duplicate check: a path given twice keeps its later entry. An array is refused, since
        // its items would have no path.
        expect(v, Kind::kObject, "a map");
        r.files.clear();
        for (std::size_t i = 0; i < v.items.size(); ++i)
          r.files[v.keys[i]] = recipe_file(v.items[i]);
      }
    });
    return r;
  }

  // bytes may be left out and is then 0, but a null is refused. error takes both an absent key and
  // a null as no error.
  OutcomeRow outcome(const Node& n) {
    OutcomeRow o;
    static constexpr std::array<FieldRule, 4> kFields = {
        {{"source_path", true}, {"bytes", false}, {"ok", true}, {"error", false}}};
    record(n, "OutcomeRow", kFields, [&](std::size_t slot, const Node& v) {
      if (slot == 0) o.source_path = string(v);
      if (slot == 1) o.bytes = integer<std::uint64_t>(v, "u64");
      if (slot == 2) o.ok = boolean(v);
      if (slot == 3) o.error = opt_string(v);
    });
    return o;
  }

  // Just the size is required. The other three treat null and an absent key alike, which matches
  // stamp_json writing null for unset values.
  SourceStamp stamp(const Node& n) {
    SourceStamp s;
    static constexpr std::array<FieldRule, 4> kFields = {
        {{"size", true}, {"mtime_ms", false}, {"taken", false}, {"subsec_ms", false}}};
    record(n, "SourceStamp", kFields, [&](std::size_t slot, const Node& v) {
      if (slot == 0) s.size = integer<std::uint64_t>(v, "u64");
      if (slot == 1) s.mtime_ms = opt_integer<std::int64_t>(v, "i64");
      if (slot == 2) s.taken = opt_integer<std::int64_t>(v, "i64");
      if (slot == 3) s.subsec_ms = opt_integer<std::int32_t>(v, "i32");
    });
    return s;
  }

  [[noreturn]] void invalid_type(const Node& n, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", json_tree::describe(n), expected), n.end);
  }

private:
  // A view of the caller's text, so the Reader must not outlive it. It serves to place errors; the
  // values come from the nodes.
  std::string_view text_;
};

// Parses the whole text and reads it with read; trailing text is refused.
template <class Read> auto read_text(std::string_view text, Read&& read) {
  Reader reader(text);
  Node root;
  // Syntax errors are turned into RecordReadError, so that callers have one type to catch for both
  // bad JSON and bad fields.
  try {
    root = json_tree::parse(text);
  } catch (const json_tree::SyntaxError& e) {
    throw RecordReadError(e.what());
  }
  auto value = read(reader, root);
  // Checked after the record has been read, so in a text with both a bad field and leftover
  // characters the field is what gets reported.
  if (auto at = json_tree::trailing_at(text, root)) reader.fail("trailing characters", *at);
  return value;
}

// The extension of a file name: the text after its last ".", none for a
// name whose only "." starts it, or for "..".
std::optional<std::string> extension_of(std::string_view name) {
  // The folder part goes first, so a dot in a folder name is not taken for an extension:
  // "a.b/photo" has none.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // ".jpg" gives none, while "photo." gives an empty extension, which is a different answer from
  // none when two names are compared.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  // Lowers ASCII letters alone, so "A.JPG" gives "jpg" whatever the locale.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool has_jpeg_extension(std::string_view path) {
  auto ext = extension_of(path);
  return ext && (*ext == "jpg" || *ext == "jpeg" || *ext == "jpe");
}

// NaN in any field also counts as a crop that changes the frame.
bool crop_changes_frame(const crop::CropRecord& c) {
  // Written as a negated "less than" because comparisons with NaN are false: v >= tolerance would
  // let NaN pass as unchanged. A rotation of 0.005 is within its 0.01 and changes nothing; a
  // crop_x of 0.002 is beyond its 0.001 and does.
  auto off = [](float v, float target, float tolerance) {
    return !(std::abs(v - target) < tolerance);
  };
  return off(c.rotation_deg, 0, 0.01f) || off(c.crop_x, 0, 0.001f) || off(c.crop_y, 0, 0.001f) ||
         off(c.crop_w, 1, 0.001f) || off(c.crop_h, 1, 0.001f);
}

// NaN needs its own test because NaN > 0.0005 is false. A value of exactly the threshold counts as
// not moved.
bool moved(float v) { return std::isnan(v) || std::abs(v) > 0.0005f; }

} // namespace

std::string send_recipe_to_json(const SendRecipe& recipe) { return recipe_json(recipe).dump(); }

std::string recipe_json_or_empty(const SendRecipe& recipe, std::int64_t send_id) {
  // The dump throws on text that is not valid UTF-8. Catching it here lets the caller go on with a
  // placeholder, at the cost of a recipe that tells nothing about its files.
  try {
    return send_recipe_to_json(recipe);
  } catch (const std::exception& e) {
    log::warn(kCommandTarget, "encoding send recipe for send {}: {}", send_id, e.what());
    return "{}";
  }
}

std::string outcome_rows_to_json(const std::vector<OutcomeRow>& rows) {
  json out = json::array();
  for (const OutcomeRow& o : rows)
    out.push_back(outcome_json(o));
  // The error handler is the last parameter of dump, so the three before it repeat the defaults:
  // compact, no indent character in use, non-ASCII left as it is.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<OutcomeRow> outcome_rows_for_summary(const std::vector<OutcomeRow>& rows) {
  std::vector<OutcomeRow> out;
  out.reserve(rows.size());
  for (const OutcomeRow& o : rows)
    out.push_back({o.source_path, o.bytes, o.ok, o.error, {}, {}, {}});
  return out;
}

std::string source_stamps_to_json(const std::map<std::string, SourceStamp>& stamps) {
  json out = json::object();
  for (const auto& [path, stamp] : stamps)
    out[path] = stamp_json(stamp);
  return out.dump();
}

void source_stamps_store(db::DbPool& pool, std::int64_t send_id, SourceStampMap& stamps) {
  std::string text;
  try {
    // The lock covers the encoding and is released before the database is touched, so the per-file
    // reports that fill the map do not wait for the writer. Stamps added after this point are not
    // in the stored text.
    std::lock_guard lock(stamps.lock);
    text = source_stamps_to_json(stamps.stamps);
  } catch (const std::exception& e) {
    log::warn(kCommandTarget, "encoding source stamps for send {}: {}", send_id, e.what());
    // Leaves the column as it was rather than storing a partial text.
    return;
  }
  try {
    pool.with_writer([&](db::Connection& c) {
      db::execute(c, "UPDATE ftp_sends SET source_stamps_json = ?1 WHERE id = ?2", {text, send_id});
    });
  } catch (const std::exception& e) {
    log::warn(kCommandTarget, "recording source stamps for send {}: {}", send_id,
              error_chain_text(e));
  }
}

SendRecipe send_recipe_from_json(std::string_view text) {
  return read_text(text, [](Reader& r, const Node& root) { return r.recipe(root); });
}

std::vector<OutcomeRow> outcome_rows_from_json(std::string_view text) {
  return read_text(text, [](Reader& r, const Node& root) {
    // Objects keep their values in items too, so without this check an object of rows would be
    // read as a list.
    r.expect(root, Kind::kArray, "a sequence");
    std::vector<OutcomeRow> out;
    for (const Node& item : root.items)
      out.push_back(r.outcome(item));
    return out;
  });
}

std::map<std::string, SourceStamp> source_stamps_from_json(std::string_view text) {
  return read_text(text, [](Reader& r, const Node& root) {
    r.expect(root, Kind::kObject, "a map");
    std::map<std::string, SourceStamp> out;
    for (std::size_t i = 0; i < root.items.size(); ++i)
      out[root.keys[i]] = r.stamp(root.items[i]);
    return out;
  });
}

// No record is neutral, and so is one whose values all lie within 0.0005 of zero and whose curve
// is not active.
bool adjust_is_neutral(const std::optional<adjust::AdjustRecord>& a) {
  if (!a) return true;
  for (float v : {a->temp, a->tint, a->exposure, a->contrast, a->highlights, a->shadows, a->whites,
                  a->blacks})
    if (moved(v)) return false;
  if (adjust::curve_is_active(a->curve)) return false;
  if (moved(a->vibrance) || moved(a->saturation)) return false;
  return std::max(std::abs(a->clarity), std::abs(a->texture)) <= 0.0005f;
}

// Anything the recipe does not prove gives false: no recipe, no files, or a path it does not list.
// JPEG sources are judged by whether a setting called for rendering, other sources by the name
// they were sent under.
bool recipe_is_byte_copy(const SendRecipe& recipe, const std::string& path) {
  if (recipe.version == 0 || recipe.files.empty()) return false;
  auto it = recipe.files.find(path);
  if (it == recipe.files.end()) return false;
  const RecipeFile& file = it->second;
  if (has_jpeg_extension(path)) {
    if (recipe.max_long_edge > 0 || recipe.max_file_size_kb > 0) return false;
    // A watermark forces rendering when it names an image and is visible. A blank path or an
    // opacity of 0 draws nothing and leaves the copy possible.
    if (recipe.watermark && !trim_unicode_white_space(recipe.watermark->image_path).empty() &&
        recipe.watermark->opacity_pct > 0)
      return false;
    // A sharpen text that does not parse counts as level 0, the same as no sharpening.
    if (processing::transfer::sharpen_level_parse(recipe.sharpen).value_or(0) > 0) return false;
    if (file.crop && crop_changes_frame(*file.crop)) return false;
    if (!adjust_is_neutral(file.adjust)) return false;
    // Version 1 turned a photo just under a crop that changes the frame, and such crops were
    // answered above. Later versions turn a photo whenever its EXIF orientation is 2 to 8, so the
    // file itself is asked: 1 or a value out of range means its bytes were sent. This reads the
    // file as it is now, and comes last because it is the one step that needs it.
    if (recipe.version == 1) return true;
    const std::uint32_t orientation = imaging::read_exif_orientation(path);
    return orientation < 2 || orientation > 8;
  }
  if (file.remote_name.empty()) return false;
  // Rendering shows in the extension: "a.CR2" sent as "a.cr2" is a copy, sent as "a.jpg" it is
  // not. Two names without an extension also match.
  return extension_of(file.remote_name) == extension_of(path);
}

// Later lines are not tried when the first is blank: "\nrefused" gives nullopt. "550
// denied\r\nmore" gives "550 denied".
std::optional<std::string> error_headline(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  line = trim_unicode_white_space(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

} // namespace lumora::ftp
