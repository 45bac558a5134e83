/*
 * Writes the values of the subjects assigned to a job photo into its metadata, or into the sidecar
 * of a RAW file. plan_job_photo_stamp reads the database and decides which targets to write and
 * which earlier values to take out. stamp_write_fields turns that plan into tag fields, and
 * write_job_photo_stamp checks them and runs ExifTool while it holds the target's lock.
 * stamp_job_photo runs the two halves in order and reports the result.
 */
#include "exif/job_stamp.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "db/query.hpp"
#include "exif/exiftool.hpp"
#include "exif/metadata_write.hpp"
#include "exif/stand_in.hpp"
#include "exif/write_target.hpp"
#include "logging/log.hpp"
#include "platform/locked_flag.hpp"
#include "templates/cascade.hpp"
#include "vyn/tag_table.hpp"

namespace lumora::exif {
namespace {

using templates::FieldTarget;

constexpr std::string_view kTarget = "lumora_local_lib::exif::job_stamp";

struct StampContext {
  templates::StampJobValues job;
  std::int64_t job_id = 0;
  std::optional<std::string> stamped_values; // what the last stamping recorded
};

// The XMP form of a target, which is what a sidecar holds.
std::string_view xmp_tag(FieldTarget target) {
  switch (target) {
  case FieldTarget::kUserComment: return "XMP-exif:UserComment";
  case FieldTarget::kKeywords: return "XMP-dc:Subject";
  case FieldTarget::kCaptionAbstract: return "XMP-dc:Description";
  case FieldTarget::kPersonInImage: break;
  }
  return "XMP-iptcExt:PersonInImage";
}

// A value's first bytes, never ending inside a UTF-8 character.
std::string_view utf8_cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // A byte of the form 10xxxxxx lies inside a character. "Zoë" has four bytes, so a limit of three
  // falls inside the last letter and gives "Zo".
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return text.substr(0, cut);
}

// The tags a target is written to, and the IPTC length where one applies.
struct TargetTag {
  std::string tag;
  std::size_t iim_max = 0; // 0: no limit
};

std::vector<TargetTag> target_tags(FieldTarget target, bool raw) {
  const std::string_view xmp = xmp_tag(target);
  // A sidecar holds XMP, so a RAW file gets neither the IPTC twin nor a length limit.
  if (raw) return {{std::string(xmp), 0}};
  // Where the target is the XMP form's IPTC twin, both are written: XMP
  // whole, IPTC within its dataset's length.
  if (auto twin = iptc_mirror_tag(xmp); twin && *twin == templates::field_target_tag(target)) {
    const vyn::IimTwin* dataset = vyn::iim_twin(xmp);
    return {{std::string(xmp), 0}, {std::string(*twin), dataset ? dataset->max_length : 0}};
  }
  return {{std::string(templates::field_target_tag(target)), 0}};
}

std::string cut_warning(FieldTarget target, std::size_t max_bytes, std::string_view value) {
  constexpr std::size_t kShown = 60;
  // The message quotes at most 60 bytes of the value, whatever its length.
  std::string shown(utf8_cut(value, kShown));
  if (shown.size() < value.size()) shown += "…";
  return fmt::format("IPTC {} holds at most {} bytes: \"{}\" is written whole to XMP and cut "
                     "in IPTC",
                     templates::field_target_name(target), max_bytes, lossy_utf8(shown));
}

// One target's values as fields of each of its tags.
void add_fields(std::vector<vyn::WriteField>& out, std::vector<std::string>* warnings,
                const templates::ResolvedField& f, const std::string& joiner, bool raw) {
  // A single value is handled as a list of one, so both kinds go through the same cutting and
  // checks.
  const std::vector<std::string> items =
      f.value.multi ? f.value.values : std::vector<std::string>{f.value.value};
  for (const TargetTag& t : target_tags(f.target, raw)) {
    std::vector<std::string> values;
    for (const std::string& item : items) {
      // Values to be removed are cut in the same way, because "-=" takes out only an exact match
      // and IPTC holds the shortened text.
      std::string v(t.iim_max ? utf8_cut(item, t.iim_max) : std::string_view(item));
      if (v.size() < item.size() && warnings)
        warnings->push_back(cut_warning(f.target, t.iim_max, item));
      // Two long values may come out of the cut alike.
      if (v.empty() || std::find(values.begin(), values.end(), v) != values.end()) continue;
      values.push_back(std::move(v));
    }
    // An empty assignment "-{tag}=" would make ExifTool delete the tag, so a target without any
    // value adds no field.
    if (values.empty()) continue;
    if (!f.value.multi) {
      out.push_back({t.tag, values.front(), false});
    } else if (joiner.empty()) {
      // Without a joiner each value becomes an argument of its own, and ExifTool collects repeated
      // assignments to a list tag.
      for (auto& v : values)
        out.push_back({t.tag, std::move(v), true});
    } else {
      // "Ann" and "Bob" with the joiner ";" become "Ann;Bob". ExifTool's "-sep" splits that again
      // for a list tag, while a tag that holds one text keeps it whole.
      std::string joined;
      for (std::size_t k = 0; k < values.size(); ++k)
        joined += (k ? joiner : std::string()) + values[k];
      out.push_back({t.tag, std::move(joined), true});
    }
  }
}

[[noreturn]] void fail(const std::string& path, const std::string& cause) {
  throw ChainedError(fmt::format("exiftool failed for {}", lossy_utf8(path)),
                     std::runtime_error(cause));
}

} // namespace

StampPlan plan_job_photo_stamp(db::DbPool& pool, std::int64_t photo_id) {
  StampContext ctx;
  std::vector<templates::StampSubjectValues> subjects;
  pool.with_reader([&](db::Connection& c) {
    auto row = db::query_one(
        c,
        "SELECT jp.file_path, jp.job_id, j.organization_id, j.external_id, j.name, "
        "j.shoot_date, o.name, jp.stamped_values FROM job_photos jp "
        "JOIN jobs j ON j.id = jp.job_id JOIN organizations o ON o.id = j.organization_id "
        "WHERE jp.id = ?1",
        {photo_id}, [](const db::Row& r) {
          StampContext x;
          x.job.file_path = r.get<std::string>(0);
          x.job_id = r.get<std::int64_t>(1);
          x.job.job_external_id = r.get<std::string>(3);
          x.job.job_name = r.get<std::string>(4);
          x.job.shoot_date = r.get<std::optional<std::string>>(5);
          x.job.organization_name = r.get<std::string>(6);
          x.stamped_values = r.get<std::optional<std::string>>(7);
          return x;
        });
    if (!row) throw CommandError(fmt::format("photo {} not found", photo_id));
    ctx = std::move(*row);
    // The left joins keep a subject that has no assignment row or category; its values from there
    // are just empty. The order by name also decides the order in which the values are resolved.
    subjects = db::query_list(
        c,
        "SELECT s.id, s.external_id, s.display_name, s.grade_or_year, s.team_or_group, "
        "s.notes, ja.stamp_value, ja.secondary_code, s.jersey_number, c.name AS category_name "
        "FROM photo_subjects ps JOIN subjects s ON s.id = ps.subject_id LEFT JOIN "
        "job_assignments ja ON ja.job_id = ?1 AND ja.subject_id = s.id LEFT JOIN categories c "
        "ON c.id = s.category_id WHERE ps.photo_id = ?2 ORDER BY s.display_name COLLATE NOCASE",
        {ctx.job_id, photo_id}, [](const db::Row& r) {
          using O = std::optional<std::string>;
          return templates::StampSubjectValues{
              r.get<std::string>(1), r.get<std::string>(2), r.get<O>(3), r.get<O>(4), r.get<O>(5),
              r.get<O>(6),           r.get<O>(7),           r.get<O>(8), r.get<O>(9)};
        });
  });
  std::vector<templates::ResolvedField> previous;
  if (ctx.stamped_values) {
    // A record that cannot be parsed leaves previous empty: nothing is taken out then, and the
    // stamping itself goes on.
    try {
      previous = templates::parse_stamped_values(*ctx.stamped_values);
    } catch (const std::exception& e) {
      log::warn(kTarget, "photo {}: earlier stamped values unreadable, left alone: {}", photo_id,
                e.what());
    }
  }
  StampPlan plan;
  plan.photo_id = photo_id;
  plan.file_path = ctx.job.file_path;
  if (subjects.empty()) {
    // Everyone once named here is gone: take out what the last stamping wrote.
    if (previous.empty())
      throw CommandError(
          fmt::format("photo {} has no assigned subjects — nothing to embed", photo_id));
    // The joiner is needed for removal too, since the old values are joined and split by the same
    // rule as new ones.
    plan.joiner = templates::stamp_templates_for_job(pool, ctx.job_id).set.joiner;
    plan.stale = std::move(previous);
    return plan;
  }
  // Its own hold of the pool, after the one above ended.
  templates::EffectiveTemplateSet effective = templates::stamp_templates_for_job(pool, ctx.job_id);
  std::vector<templates::TokenValues> values;
  for (const auto& s : subjects)
    values.push_back(templates::stamp_token_values(ctx.job, s));
  plan.joiner = effective.set.joiner;
  plan.fields = templates::resolve_stamp_fields(effective.set, values);
  if (plan.fields.empty())
    throw CommandError("no enabled fields resolved to a value — nothing to write");
  // A target written again replaces its old values; one no longer written
  // would keep them, so they are taken out.
  for (auto& old : previous) {
    // Compared by target, not by value. If the last stamping wrote keywords and a caption and this
    // one writes keywords, only the caption becomes stale.
    auto same = [&](const templates::ResolvedField& f) { return f.target == old.target; };
    if (std::none_of(plan.fields.begin(), plan.fields.end(), same))
      plan.stale.push_back(std::move(old));
  }
  return plan;
}

StampWrite stamp_write_fields(const StampPlan& plan, bool raw) {
  StampWrite out;
  for (const auto& f : plan.fields)
    add_fields(out.assign, &out.warnings, f, plan.joiner, raw);
  // Passes no warning list, because a cut is worth reporting only for a value being written.
  for (const auto& f : plan.stale)
    add_fields(out.remove, nullptr, f, plan.joiner, raw);
  return out;
}

std::vector<std::string> exiftool_stamp_args(FieldArguments& values, const StampWrite& write,
                                             const std::string& joiner, bool raw, bool new_sidecar,
                                             const std::filesystem::path& target, bool lenient) {
  std::vector<std::string> args = write_options(lenient, joiner);
  // write_options ends with "-sep" and the separator, so this drops exactly those two. The values
  // are separate arguments in this case and need no splitting.
  if (joiner.empty()) args.resize(args.size() - 2);
  // No twin is asked for, as target_tags has already listed the IPTC tag with its own shortened
  // value. These fields carry no separate items, so add passes their joined text on unchanged.
  for (const auto& f : write.assign)
    values.add(args, f, false);
  for (const auto& f : write.remove)
    values.add(args, f, false, true);
  if (!raw) args.emplace_back("-Photoshop:IPTCDigest=new");
  if (new_sidecar) {
    args.emplace_back("-o");
    args.emplace_back("%d%f.xmp");
  }
  // Must stay the last argument: write_job_photo_stamp replaces it with the file ExifTool is to
  // write.
  args.push_back(file_argument(target));
  return args;
}

std::vector<std::string> write_job_photo_stamp(const std::filesystem::path& program,
                                               const StampPlan& plan) {
  const std::string& path = plan.file_path;
  const auto cls = db::photo_file_class(path);
  if (cls == db::PhotoFileClass::Other)
    fail(path, fmt::format("unsupported file extension for {}", lossy_utf8(path)));
  if (auto bad = path_error(path)) fail(path, *bad);
  const bool raw = cls == db::PhotoFileClass::Raw;
  StampWrite write = stamp_write_fields(plan, raw);
  // Both lists are checked before the lock is taken and before the target is unlocked, so a bad
  // tag changes nothing on disk.
  if (auto bad = invalid_tag_error(write.assign)) fail(path, *bad);
  if (auto bad = invalid_tag_error(write.remove)) fail(path, *bad);

  WriteTargetLock lock{std::filesystem::path(path)};
  // A RAW file is never written: its existing sidecar is, or a new one is made.
  const std::filesystem::path target = raw ? write_target_path(path) : std::filesystem::path(path);
  const bool new_sidecar = raw && target == std::filesystem::path(path);
  // Without a sidecar there is nothing to take out of one.
  if (new_sidecar) write.remove.clear();
  // A RAW photo without a sidecar and with nothing but removals ends here, without starting
  // ExifTool.
  if (write.assign.empty() && write.remove.empty()) return {};
  platform::WriteLockGuard guard;
  if (!new_sidecar) guard = platform::unlock_for_write(target);
  // Relocks on every way out, also when fail throws below. It is declared after the lock, so it
  // runs while the lock is still held.
  struct Relock {
    platform::WriteLockGuard& guard;
    ~Relock() { platform::relock_after_write(guard); }
  } relock{guard};

  // Collected here and thrown after the handlers, so a failed start, a bad exit status and any
  // other exception all end in the same chained error. Thrown inside the block, it would be caught
  // by the last handler.
  std::optional<std::string> cause;
  try {
    // args_for can be called again for a lenient second try, and each call may add value files.
    // They stay in values until the block ends, so the paths in every argument list remain good.
    FieldArguments values;
    auto args_for = [&](bool lenient, const std::string& file) {
      std::vector<std::string> args =
          exiftool_stamp_args(values, write, plan.joiner, raw, new_sidecar, target, lenient);
      // file is the path given for this run, which takes the place of the target that
      // exiftool_stamp_args put last.
      args.back() = file;
      return args;
    };
    // A new sidecar is made by "-o" beside the RAW file, which ExifTool only reads.
    ExifToolOutput r =
        new_sidecar
            ? run_exiftool_with_retry(
                  program, [&](bool lenient) { return args_for(lenient, file_argument(target)); })
            : run_exiftool_write(program, target, args_for);
    if (r.status != 0)
      cause = fmt::format("exiftool failed: {}", trim_ascii_white_space(lossy_utf8(r.err)));
  } catch (const ExifToolError& e) {
    cause = fmt::format("spawning exiftool for {}: {}", lossy_utf8(path), e.what());
  } catch (const std::exception& e) {
    cause = e.what();
  }
  if (cause) fail(path, *cause);
  return std::move(write.warnings);
}

StampOutcome stamp_job_photo(db::DbPool& pool, const std::filesystem::path& program,
                             std::int64_t photo_id) {
  StampPlan plan = plan_job_photo_stamp(pool, photo_id);
  StampOutcome out;
  out.warnings = write_job_photo_stamp(program, plan);
  // Asked while the plan is still whole, since the next line moves its fields out.
  out.cleared = plan.clearing();
  out.fields = std::move(plan.fields);
  return out;
}

// For callers that need just the written fields; the warnings and the cleared flag are dropped.
std::vector<templates::ResolvedField> embed_job_photo_subjects(db::DbPool& pool,
                                                               const std::filesystem::path& program,
                                                               std::int64_t photo_id) {
  return stamp_job_photo(pool, program, photo_id).fields;
}

} // namespace lumora::exif
