/*
 * Builds one JSON report on the thumbnail cache, ExifTool, the face engine, the database, the
 * system and the end of the log. diagnostics_report gathers the facts first and assembles the
 * object last. A failed engine load, ExifTool run, row count or log read becomes text, null or an
 * empty value, so that one broken part does not cost the rest, but a cache folder that cannot be
 * determined ends the command. The cache listing runs before the engine facts because it supplies
 * the image for the self test.
 */
#include "commands/diagnostics.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "core/browse_files.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "face/local/loader.hpp"
#include "face/local/pipeline.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "processing/browse_cache.hpp"
#include "processing/core_setup.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "lumora_local_lib::commands::diagnostics";
// A hung ExifTool must not hold the report: its version answers in well under a second.
constexpr std::chrono::seconds kExifToolLimit{10};
// The logger rotates at 4 MiB; anything far larger is not its file.
constexpr std::uint64_t kLogReadLimit = std::uint64_t(64) << 20;

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

std::string decoded(std::string_view bytes) {
  // The text ends up in JSON, which has to be UTF-8, so broken bytes are replaced before the ends
  // are trimmed.
  return std::string(trim_unicode_white_space(lossy_utf8(bytes)));
}

// ESC [ … final byte: the logger's colour codes.
std::string without_colour(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      // Starts past the '[', which itself lies between '@' and '~' and would end the scan at once.
      // In ESC[31mWARN, j stops at 'm' and the outer loop goes on with 'W'. A sequence cut off by
      // the end of the line takes the rest with it.
      std::size_t j = i + 2;
      while (j < line.size() && !(line[j] >= '@' && line[j] <= '~'))
        ++j;
      i = j;
      continue;
    }
    out += line[i];
  }
  return out;
}

// Matches the end of a log target, bracket included, so a longer target below one of these modules
// is not caught. It expects text without colour codes, since a code inside the name would hide the
// match.
bool detector_line(std::string_view line) {
  return line.find("face::local::detector]") != std::string_view::npos ||
         line.find("face::local::jersey_detector]") != std::string_view::npos;
}

std::string os_release_text() {
  // The second file is tried only when the first cannot be opened, not when it is empty.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  return {};
}

std::string kernel_release() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return u.release;
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  // A value that is not UTF-8 reads as empty, just like an unset variable.
  if (v == nullptr || !is_valid_utf8(v)) return {};
  return v;
}

// The defaults describe an engine that could not be loaded, so engine_facts can return early with
// only init_error filled in.
struct EngineFacts {
  bool available = false;
  bool coreml = false;
  json provider = nullptr;
  std::string recogniser = "(unavailable)";
  json init_error = nullptr;
  std::string selftest = "(engine unavailable — see init error)";
};

// Runs the detection on a real image and drops what it finds: the verdict rests only on whether
// the run throws. Without an image the engine is not tried at all.
std::string self_test(LocalEngine& engine, const std::optional<fs::path>& sample) {
  if (!sample) return "(no sample image on disk — browse a folder first)";
  try {
    (void)face::run_local_detect_on_file(engine, *sample, false);
    return "ran OK (detect + embed pipeline executed)";
  } catch (const std::exception& e) {
    return "FAILED: " + error_chain_text(e);
  }
}

void describe(EngineFacts& facts, LocalEngine& engine, const std::optional<fs::path>& sample) {
  facts.available = true;
  facts.coreml = engine.detector_coreml();
  facts.provider = "CPU"; // the only execution provider on this platform
  facts.recogniser = std::string(face::recogniser_log_name(engine.recogniser_kind()));
  facts.selftest = self_test(engine, sample);
}

// Uses the engine the app already holds and loads one only when there is none. A load that
// succeeds fills init_error too, so a text there next to available = true means the engine was
// loaded for the report, not that it failed.
EngineFacts engine_facts(AppState& app, const std::optional<fs::path>& sample) {
  EngineFacts facts;
  if (LocalEngine* engine = app.local_engine()) {
    describe(facts, *engine, sample);
    return facts;
  }
  // Loaded for this report only and dropped with it, so the next report loads again.
  std::unique_ptr<LocalEngine> own;
  try {
    own = face::load_local_engine(engine_locations());
  } catch (const std::exception& e) {
    facts.init_error = e.what();
    return facts;
  }
  describe(facts, *own, sample);
  facts.init_error = "engine was not running at startup but inits on demand";
  return facts;
}

// A table name cannot be a bound parameter, so it is pasted into the SQL: pass fixed names only,
// as diagnostics_report does. A failed count gives null, which keeps it apart from an empty
// table's 0.
json count_rows(db::DbPool& pool, std::string_view table) {
  try {
    return pool.with_reader([&](db::Connection& c) {
      return db::query_scalar<std::int64_t>(c, fmt::format("SELECT COUNT(*) FROM {}", table));
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "diagnostics: counting {} failed: {}", table, e.what());
    return nullptr;
  }
}

} // namespace

// Returns the last kNativeLogTailLines lines left after the detector lines are dropped. Filtering
// before the cut keeps those lines from using up the places of others. A log that is absent,
// unreadable or not valid UTF-8 gives an empty list.
std::vector<std::string> native_log_tail(const std::optional<fs::path>& log) {
  if (!log) return {};
  std::string text;
  try {
    // Not a plain file (a folder, a FIFO that would block) reads as no log.
    text = read_user_file(*log, kLogReadLimit);
  } catch (const std::exception&) {
    return {};
  }
  if (!is_valid_utf8(text)) return {};

  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Steps over the newline, so a final one leaves start at the end of the text and adds no empty
    // line: "a\nb\n" gives two lines.
    std::size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    if (end != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::string plain = without_colour(line);
    if (!detector_line(plain)) kept.push_back(std::move(plain));
    start = next;
  }
  // Without this test a short log would move the iterator to before begin().
  if (kept.size() > kNativeLogTailLines)
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kNativeLogTailLines));
  return kept;
}

// Counts the plain files directly inside the folder. lstat does not follow links, so a symlink is
// skipped like a subfolder, and so is a file that vanishes between readdir and lstat. The sample
// is the first file readdir happens to give, in no set order. A folder that cannot be opened
// returns before exists is set.
ThumbCacheListing list_thumb_cache(const fs::path& folder) {
  ThumbCacheListing out;
  // closedir runs on each way out, also when building a path throws. unique_ptr does not call it
  // for a null handle.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return out;
  out.exists = true;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++out.count;
    out.bytes += static_cast<std::uint64_t>(st.st_size);
    if (!out.sample) out.sample = path;
  }
  return out;
}

// Answers with a text in each outcome: no program, a failed start, no answer in time, a failing
// exit, or the version. The timeout is tested before the exit status, so a run stopped at the
// limit is reported as that whatever status it left.
std::string exiftool_exec_text(const std::optional<fs::path>& program) {
  if (!program) return fmt::format("NOT FOUND: {}", exif::kExifToolMissing);
  platform::ChildResult run;
  try {
    platform::ChildOptions options;
    options.timeout = kExifToolLimit;
    options.max_output = 1 << 20;
    run = platform::run_child(*program, {"-ver"}, options);
  } catch (const std::system_error& e) {
    return fmt::format("COULD NOT EXECUTE (missing or not executable?): {}", e.code().message());
  }
  if (run.timed_out)
    return fmt::format("EXEC FAILED (no answer within {} s): {}", kExifToolLimit.count(),
                       decoded(run.err));
  if (run.exit_status != 0) {
    const std::string status = run.exit_status < 0 ? std::string("ended by a signal")
                                                   : fmt::format("exit status: {}", run.exit_status);
    return fmt::format("EXEC FAILED (status {}): {}", status, decoded(run.err));
  }
  return "OK — v" + decoded(run.out);
}

// Joins the distribution's name and the kernel release: PRETTY_NAME="Foo 1" with kernel 6.1 gives
// Foo 1 (6.1). Without a name the answer is (unknown) even if the kernel is known. The loop does
// not stop at a match, so the last such line counts.
std::string system_version_text(std::string_view os_release, std::string_view kernel) {
  std::string name;
  std::istringstream lines{std::string(os_release)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string_view value = trim_ascii_white_space(std::string_view(line).substr(12));
    // Quotes are removed only as a matching pair. The size test keeps a lone quote from counting
    // as both ends, which would make size() - 2 wrap.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    name = decoded(value);
  }
  const std::string release = decoded(kernel);
  if (name.empty()) return "(unknown)";
  if (release.empty()) return name;
  return fmt::format("{} ({})", name, release);
}

json diagnostics_report(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");

  fs::path cache_dir;
  try {
    cache_dir = browse::app_cache_dir() / browse::kThumbsDir;
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("cache dir: {}", e.what()));
  }
  const ThumbCacheListing cache = list_thumb_cache(cache_dir);

  const std::optional<fs::path> exiftool = exif::exiftool_path();
  const EngineFacts engine = engine_facts(app, cache.sample);
  const std::string exiftool_ver = exiftool_exec_text(exif::exiftool_path());

  bool db_writable = true;
  json db_error = nullptr;
  try {
    // BEGIN IMMEDIATE asks SQLite for the write lock at once, so a database that cannot be written
    // fails here, and ROLLBACK ends the transaction with nothing changed.
    pool.with_writer([](db::Connection& c) { c.exec_script("BEGIN IMMEDIATE; ROLLBACK;"); });
  } catch (const std::exception& e) {
    db_writable = false;
    db_error = e.what();
  }
  const json subjects = count_rows(pool, "subjects");
  const json categories = count_rows(pool, "categories");

  const std::optional<fs::path> log = platform::native_log_path();
  json tail = json::array();
  for (std::string& line : native_log_tail(log))
    tail.push_back(std::move(line));

  json out = json::object();
  out["app_version"] = LUMORA_VERSION;
  out["identifier"] = platform::kIdentifier;
  // The key keeps its documented name; on this platform it holds the distribution and kernel.
  out["macos_version"] = system_version_text(os_release_text(), kernel_release());
  out["arch"] = kArch;
  out["home"] = env_text("HOME");
  out["cache_dir"] = path_text(cache_dir);
  out["cache_exists"] = cache.exists;
  out["cache_count"] = cache.count;
  out["cache_bytes"] = cache.bytes;
  out["sample_thumb"] = cache.sample ? json(path_text(*cache.sample)) : json(nullptr);
  if (exiftool) {
    std::error_code ec;
    out["exiftool_path"] = path_text(*exiftool);
    // With an error_code, exists does not throw: a path that cannot be queried reads as false.
    out["exiftool_exists"] = fs::exists(*exiftool, ec);
  } else {
    out["exiftool_path"] = fmt::format("(not found: {})", exif::kExifToolMissing);
    out["exiftool_exists"] = false;
  }
  out["engine_available"] = engine.available;
  out["engine_coreml"] = engine.coreml;
  out["engine_provider"] = engine.provider;
  out["engine_recognizer"] = engine.recogniser;
  out["engine_init_error"] = engine.init_error;
  out["engine_selftest"] = engine.selftest;
  out["exiftool_ver"] = exiftool_ver;
  out["db_writable"] = db_writable;
  out["db_error"] = db_error;
  out["subjects_count"] = subjects;
  out["categories_count"] = categories;
  // No log path gives an empty string here, unlike sample_thumb, which turns null.
  out["native_log_path"] = log ? path_text(*log) : std::string();
  out["native_log_tail"] = std::move(tail);
  return out;
}

void register_diagnostics(CommandTable& table) { table.add("diagnostics_report", diagnostics_report); }

} // namespace lumora
