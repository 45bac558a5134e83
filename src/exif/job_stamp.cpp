#include "exif/job_stamp.hpp"

#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "db/query.hpp"
#include "exif/exiftool.hpp"
#include "exif/metadata_write.hpp"
#include "exif/write_target.hpp"
#include "platform/locked_flag.hpp"
#include "templates/cascade.hpp"

namespace lumora::exif {
namespace {

using templates::FieldTarget;

struct StampContext {
  templates::StampJobValues job;
  std::int64_t job_id = 0;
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

// For a standard image: the XMP form where it has the target as IPTC twin.
std::string standard_tag(FieldTarget target) {
  std::string_view xmp = xmp_tag(target);
  if (auto twin = iptc_mirror_tag(xmp); twin && *twin == templates::field_target_tag(target))
    return std::string(xmp);
  return std::string(templates::field_target_tag(target));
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
        "j.shoot_date, o.name FROM job_photos jp JOIN jobs j ON j.id = jp.job_id JOIN "
        "organizations o ON o.id = j.organization_id WHERE jp.id = ?1",
        {photo_id}, [](const db::Row& r) {
          StampContext x;
          x.job.file_path = r.get<std::string>(0);
          x.job_id = r.get<std::int64_t>(1);
          x.job.job_external_id = r.get<std::string>(3);
          x.job.job_name = r.get<std::string>(4);
          x.job.shoot_date = r.get<std::optional<std::string>>(5);
          x.job.organization_name = r.get<std::string>(6);
          return x;
        });
    if (!row) throw CommandError(fmt::format("photo {} not found", photo_id));
    ctx = std::move(*row);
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
  if (subjects.empty())
    throw CommandError(
        fmt::format("photo {} has no assigned subjects — nothing to embed", photo_id));
  // Its own hold of the pool, after the one above ended.
  templates::EffectiveTemplateSet effective = templates::stamp_templates_for_job(pool, ctx.job_id);
  std::vector<templates::TokenValues> values;
  for (const auto& s : subjects)
    values.push_back(templates::stamp_token_values(ctx.job, s));
  StampPlan plan;
  plan.photo_id = photo_id;
  plan.file_path = ctx.job.file_path;
  plan.joiner = effective.set.joiner;
  plan.fields = templates::resolve_stamp_fields(effective.set, values);
  if (plan.fields.empty())
    throw CommandError("no enabled fields resolved to a value — nothing to write");
  return plan;
}

std::vector<vyn::WriteField> stamp_write_fields(const std::vector<templates::ResolvedField>& fields,
                                                const std::string& joiner, bool raw) {
  std::vector<vyn::WriteField> out;
  for (const auto& f : fields) {
    const std::string tag = raw ? std::string(xmp_tag(f.target)) : standard_tag(f.target);
    if (!f.value.multi) {
      out.push_back({tag, f.value.value, false});
    } else if (joiner.empty()) {
      for (const auto& item : f.value.values)
        out.push_back({tag, item, true});
    } else {
      std::string joined;
      for (std::size_t k = 0; k < f.value.values.size(); ++k)
        joined += (k ? joiner : std::string()) + f.value.values[k];
      out.push_back({tag, joined, true});
    }
  }
  return out;
}

std::vector<std::string> exiftool_stamp_args(FieldArguments& values,
                                             const std::vector<vyn::WriteField>& fields,
                                             const std::string& joiner, bool raw, bool new_sidecar,
                                             const std::filesystem::path& target, bool lenient) {
  std::vector<std::string> args = write_options(lenient, joiner);
  if (joiner.empty()) args.resize(args.size() - 2);
  for (const auto& f : fields)
    values.add(args, f, !raw);
  if (!raw) args.emplace_back("-Photoshop:IPTCDigest=new");
  if (new_sidecar) {
    args.emplace_back("-o");
    args.emplace_back("%d%f.xmp");
  }
  args.push_back(file_argument(target));
  return args;
}

void write_job_photo_stamp(const std::filesystem::path& program, const StampPlan& plan) {
  const std::string& path = plan.file_path;
  const auto cls = db::photo_file_class(path);
  if (cls == db::PhotoFileClass::Other)
    fail(path, fmt::format("unsupported file extension for {}", lossy_utf8(path)));
  if (auto bad = path_error(path)) fail(path, *bad);
  const bool raw = cls == db::PhotoFileClass::Raw;
  const std::vector<vyn::WriteField> fields = stamp_write_fields(plan.fields, plan.joiner, raw);
  if (auto bad = invalid_tag_error(fields)) fail(path, *bad);

  WriteTargetLock lock{std::filesystem::path(path)};
  // A RAW file is never written: its existing sidecar is, or a new one is made.
  const std::filesystem::path target = raw ? write_target_path(path) : std::filesystem::path(path);
  const bool new_sidecar = raw && target == std::filesystem::path(path);
  platform::WriteLockGuard guard;
  if (!new_sidecar) guard = platform::unlock_for_write(target);
  struct Relock {
    platform::WriteLockGuard& guard;
    ~Relock() { platform::relock_after_write(guard); }
  } relock{guard};

  std::optional<std::string> cause;
  try {
    FieldArguments values;
    auto args_for = [&](bool lenient) {
      return exiftool_stamp_args(values, fields, plan.joiner, raw, new_sidecar, target, lenient);
    };
    ExifToolOutput r = run_exiftool_with_retry(program, args_for);
    if (r.status != 0)
      cause = fmt::format("exiftool failed: {}", trim_ascii_white_space(lossy_utf8(r.err)));
  } catch (const ExifToolError& e) {
    cause = fmt::format("spawning exiftool for {}: {}", lossy_utf8(path), e.what());
  } catch (const std::exception& e) {
    cause = e.what();
  }
  if (cause) fail(path, *cause);
}

std::vector<templates::ResolvedField> embed_job_photo_subjects(db::DbPool& pool,
                                                               const std::filesystem::path& program,
                                                               std::int64_t photo_id) {
  StampPlan plan = plan_job_photo_stamp(pool, photo_id);
  write_job_photo_stamp(program, plan);
  return std::move(plan.fields);
}

} // namespace lumora::exif
