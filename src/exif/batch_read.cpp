/*
 * Reads tags from a list of photos with ExifTool and returns one record per path, in the order
 * given. Long lists are cut into chunks that worker threads take from a shared counter; for each
 * chunk a fast or a full read is chosen, and files go to a pooled persistent process or, if their
 * names cannot be sent to it, to a process of their own. The JSON answers become elements by file,
 * which are then matched back to the paths. The pools are shared by the whole program and guarded
 * by mutexes, and a lease holds one process for the length of a run.
 */
#include "exif/batch_read.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <variant>

#include <unistd.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "exif/capture_date.hpp"
#include "exif/exiftool.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/write_target.hpp"
#include "exif/xmp_sidecar.hpp"
#include "logging/log.hpp"
#include "platform/child_process.hpp"

namespace lumora::exif {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::exif::write";
constexpr std::string_view kErrorTag = "ExifTool:Error";
constexpr auto kRunnerIdle = std::chrono::seconds(60);
// A single-worker read takes every path in one command, however long.
constexpr auto kReadTimeout = std::chrono::minutes(5);

// The read processes of one program: each serves one chunk at a time, and one
// idle for a minute is ended (each holds some 18 MB).
struct ReadPool {
  // A process waiting for work, with the time it was handed back, from which the reaper measures
  // its age.
  struct Idle {
    std::unique_ptr<ExifTool> tool;
    std::chrono::steady_clock::time_point since;
  };
  // Guards idle and made. freed is signalled when a process comes back or when made falls, the two
  // things a waiting lease looks for.
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<Idle> idle;
  // Processes that exist or are being started, leased ones included, not just those in idle.
  std::size_t made = 0;
};

// Holds one pool per program path and a thread that ends processes left idle.
class ReadPools {
public:
  ReadPools() : reaper_([this](std::stop_token stop) { reap(stop); }) {}

  ReadPool& of(const std::filesystem::path& program) {
    std::lock_guard lock(mutex_);
    // Pools are not removed while this object lives, so the reference stays good after the lock is
    // released.
    auto& slot = pools_[program];
    if (!slot) slot = std::make_unique<ReadPool>();
    return *slot;
  }

private:
  // Wakes about every five seconds, so a process ends some 60 to 65 seconds after its last use.
  void reap(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      // The predicate is false throughout, so a spurious wake does not shorten the wait; it ends
      // on the timeout or on a stop request. The mutex is free meanwhile, so of() is not held up.
      wake_.wait_for(lock, stop, std::chrono::seconds(5), [] { return false; });
      std::vector<std::unique_ptr<ExifTool>> ended;
      const auto now = std::chrono::steady_clock::now();
      for (auto& [program, pool] : pools_) {
        // The map's lock is taken before a pool's. A lease does not hold both, as of() has
        // released the first by the time it returns, so the two orders cannot clash.
        std::lock_guard pool_lock(pool->mutex);
        // Fresh entries move to the front and keep their order, so the back of idle is still the
        // one returned last.
        auto stale =
            std::stable_partition(pool->idle.begin(), pool->idle.end(),
                                  [&](const auto& i) { return now - i.since < kRunnerIdle; });
        // The processes are moved out here and destroyed after both locks are released.
        for (auto it = stale; it != pool->idle.end(); ++it)
          ended.push_back(std::move(it->tool));
        // Must come before the erase, which invalidates stale. With 4 made and 3 of them stale,
        // made drops to 1 and leases may start new processes again.
        pool->made -= static_cast<std::size_t>(pool->idle.end() - stale);
        pool->idle.erase(stale, pool->idle.end());
        pool->freed.notify_all();
      }
      lock.unlock();
      ended.clear(); // stopping a process waits for it a little; not under the locks
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::map<std::filesystem::path, std::unique_ptr<ReadPool>> pools_;
  std::condition_variable_any wake_;
  std::jthread reaper_; // last: stopped and joined before the pools go
};

// Built on the first read, so a program that reads no tags has no reaper thread. Initialising a
// local static is thread-safe.
ReadPools& read_pools() {
  static ReadPools pools;
  return pools;
}

// Owns one process from construction to destruction, so two threads cannot write to the same one.
// Construction blocks while the pool is at its limit and nothing is idle.
class ReadLease {
public:
  explicit ReadLease(const std::filesystem::path& program) : pool_(read_pools().of(program)) {
    // A request of 0 means the number of online processors, capped at kMaxReadWorkers. The limit
    // holds per program across concurrent callers, not per call.
    const std::size_t limit = read_worker_count(kMaxReadWorkers, 0);
    std::unique_lock lock(pool_.mutex);
    pool_.freed.wait(lock, [&] { return !pool_.idle.empty() || pool_.made < limit; });
    if (!pool_.idle.empty()) {
      // Taking the latest returned lets the older ones age, so a pool shrinks when fewer are
      // needed.
      tool_ = std::move(pool_.idle.back().tool);
      pool_.idle.pop_back();
    } else {
      // Counted while the lock is held, so two leases cannot both take the last place.
      ++pool_.made;
      lock.unlock();
      tool_ = std::make_unique<ExifTool>(program, kReadTimeout);
    }
  }
  // Also runs when the read threw, so the process goes back to the pool and a waiting lease can
  // proceed.
  ~ReadLease() {
    {
      std::lock_guard lock(pool_.mutex);
      pool_.idle.push_back({std::move(tool_), std::chrono::steady_clock::now()});
    }
    pool_.freed.notify_one();
  }
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  ExifTool& tool() { return *tool_; }

private:
  ReadPool& pool_;
  std::unique_ptr<ExifTool> tool_;
};

// One file's part of an answer: its values as text by key, and the text of its ExifTool:Error if
// it has one.
struct Element {
  std::map<std::string, std::string> fields;
  std::optional<std::string> error;
};

// The common result of the persistent and the one-off runs, so handle_output can treat both alike.
struct RunOutput {
  int status = 0;
  std::string out;
  std::string err;
};

std::string_view name_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Turns a JSON value into text; keep is false for those with no text form, which the caller leaves
// out. In an array, items other than strings are skipped: ["a", 5, "b"] with separator ";" gives
// "a;b".
std::string value_text(const json& v, std::string_view separator, bool& keep) {
  keep = true;
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return v.dump();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string joined;
    // A flag, not a test for empty text, so an empty first item still gets its separator: ["",
    // "a"] gives ";a".
    bool first = true;
    for (const auto& item : v) {
      if (!item.is_string()) continue;
      if (!first) joined += separator;
      joined += item.get<std::string>();
      first = false;
    }
    return joined;
  }
  keep = false; // null and nested objects
  return {};
}

// The elements of one answer by their SourceFile; a repeated key replaces the
// earlier one. Adds to errors one "Error:" line per element that carries one.
// The JSON reader's description of why text is not JSON.
std::string json_parse_failure(const std::string& text) {
  // Parses a second time, with exceptions on, because the parse in parse_answer reports failure
  // without a reason. Valid text gives an empty result.
  try {
    const json parsed = json::parse(text);
    (void)parsed;
  } catch (const json::parse_error& e) {
    return e.what();
  }
  return {};
}

// Throws when the answer as a whole is unusable. An item without a text SourceFile is filed under
// the empty key, and one that is not an object has no fields.
std::map<std::string, Element> parse_answer(const std::string& out, const std::string& err,
                                            std::string_view separator, bool keep_error_tag,
                                            std::string& errors) {
  // The JSON parser rejects invalid UTF-8, so one bad byte in a tag would otherwise lose the whole
  // answer.
  const std::string text = lossy_utf8(out);
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded())
    throw ReadOutputError("parsing exiftool JSON", json_parse_failure(text), err);
  if (!parsed.is_array()) throw ReadError("exiftool returned non-array JSON");
  std::map<std::string, Element> elements;
  for (const auto& item : parsed) {
    std::string key;
    Element element;
    if (item.is_object()) {
      auto source = item.find("SourceFile");
      if (source != item.end() && source->is_string()) key = source->get<std::string>();
      for (auto it = item.begin(); it != item.end(); ++it) {
        if (it.key() == "SourceFile") continue;
        bool keep = false;
        std::string text = value_text(it.value(), separator, keep);
        if (!keep) continue;
        if (it.key() == kErrorTag) {
          element.error = text;
          // The leading newline puts each error at the start of a line, where count_error_lines
          // looks for it.
          errors += fmt::format("\nError: {} - {}", text, key);
          // The tag is requested in each read, so it is kept among the fields only for a caller
          // who asked for it.
          if (!keep_error_tag) continue;
        }
        element.fields[it.key()] = std::move(text);
      }
    }
    elements.insert_or_assign(std::move(key), std::move(element));
  }
  return elements;
}

// Counts lines that begin with "Error:", so "Error: a\nWarning: b\nError: c" gives 2. The last
// line needs no newline.
std::size_t count_error_lines(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start).starts_with("Error:")) ++count;
    start = end + 1;
  }
  return count;
}

// A non-zero status does not by itself fail the read: ExifTool reports it when some files failed
// too. With no output it throws; with output the good elements are used and the failures logged.
std::map<std::string, Element> handle_output(const RunOutput& run, std::size_t paths,
                                             std::string_view separator, bool keep_error_tag) {
  const std::string err(trim_ascii_white_space(lossy_utf8(run.err)));
  if (run.status != 0 && trim_ascii_white_space(run.out).empty()) {
    throw ReadOutputError(fmt::format("exiftool read failed: {}", err),
                          json_parse_failure(lossy_utf8(run.out)), err);
  }
  std::string element_errors;
  auto elements = parse_answer(run.out, err, separator, keep_error_tag, element_errors);
  if (run.status != 0) {
    // Asking for ExifTool:Error moves a file's error from standard error into its element.
    std::string all = err + element_errors;
    all = std::string(trim_ascii_white_space(all));
    log::warn(kTarget, "exiftool read: {} of {} paths failed, using the rest — {}",
              count_error_lines(all), paths, all);
  }
  return elements;
}

// Matches answers to the files as passed, from most to least exact: the path
// itself, the key ExifTool prints for it, else a file name that only one of
// the run's files has. A printed key that two different files share matches
// neither, so no photo gets another's metadata.
std::vector<const Element*> match_elements(const std::vector<std::string>& passed,
                                           const std::map<std::string, Element>& elements) {
  // Sets, so a path passed twice counts as one file and is not taken for a clash.
  std::map<std::string, std::set<std::string>> by_printed;
  std::map<std::string, std::set<std::string>> by_name;
  std::vector<std::string> printed;
  for (const auto& p : passed) {
    printed.push_back(exiftool_printed_name(p));
    by_printed[printed.back()].insert(p);
    by_name[std::string(name_part(printed.back()))].insert(p);
  }
  std::map<std::string, std::vector<const Element*>> elements_by_name;
  for (const auto& [key, element] : elements)
    elements_by_name[std::string(name_part(key))].push_back(&element);

  // The results point into elements, which must outlive them; nullptr marks a file without an
  // answer.
  std::vector<const Element*> matched(passed.size(), nullptr);
  for (std::size_t i = 0; i < passed.size(); ++i) {
    // Comes before even the exact lookup. A name with an invalid byte, "a\xFF.jpg", is printed as
    // "a?.jpg"; if a file really called "a?.jpg" is in the same run, the key could belong to
    // either.
    if (by_printed[printed[i]].size() > 1) continue;
    if (auto it = elements.find(passed[i]); it != elements.end()) {
      matched[i] = &it->second;
    } else if (auto it = elements.find(printed[i]); it != elements.end()) {
      matched[i] = &it->second;
    } else {
      const std::string name(name_part(printed[i]));
      auto named = elements_by_name.find(name);
      // The name must be unique among both the files and the answers, or two folders' files of one
      // name could be swapped.
      if (by_name[name].size() == 1 && named != elements_by_name.end() && named->second.size() == 1)
        matched[i] = named->second.front();
    }
  }
  return matched;
}

// Runs on a leased persistent process and turns its errors into ReadError, the type on which
// exiftool_read_tags falls back to a full read.
RunOutput run_on_runner(const std::filesystem::path& program,
                        const std::vector<std::string>& args) {
  // Checked first, so a missing program is reported at once, without waiting for a lease or taking
  // a place in the pool.
  if (::access(program.c_str(), X_OK) != 0) throw ReadError("spawning exiftool read");
  try {
    ReadLease lease(program);
    ExifToolOutput r = lease.tool().run(args);
    return {r.status, std::move(r.out), std::move(r.err)};
  } catch (const ExifToolError& e) {
    // A failed start is told from a failed read by the message's first words, so this test depends
    // on the text of ExifToolError.
    if (std::string_view(e.what()).starts_with("exiftool spawn")) {
      throw ReadError("spawning exiftool read");
    }
    throw ReadError(fmt::format("exiftool read failed: {}", e.what()));
  }
}

// A file name the persistent process cannot be sent goes on a command line of its own.
RunOutput run_alone(const std::filesystem::path& program, std::vector<std::string> args,
                    const std::string& file) {
  std::vector<std::string> argv = exiftool_config_args();
  argv.insert(argv.end(), args.begin(), args.end());
  // Here the command ends with the file, so "--" can close the options, which exiftool_read_args
  // cannot do for the persistent process.
  argv.emplace_back("--");
  argv.push_back(file);
  platform::ChildOptions options;
  options.timeout = kReadTimeout;
  platform::ChildResult r;
  try {
    r = platform::run_child(program, argv, options);
  } catch (const std::system_error&) {
    throw ReadError("spawning exiftool read");
  }
  // Output that was cut short is refused whole, not parsed for what it holds.
  if (r.timed_out || r.output_overflow) {
    throw ReadError(r.timed_out ? "exiftool read failed: it did not answer in time"
                                : "exiftool read failed: its output is over the limit");
  }
  return {r.exit_status, std::move(r.out), std::move(r.err)};
}

// Tries the conversion for its exception alone, so the routing follows the same rule as the
// sending.
bool passable(const std::string& file) {
  try {
    (void)argument_line(file);
    return true;
  } catch (const ExifToolError&) {
    return false;
  }
}

// One ExifTool read of the files (plus a one-off run per file that cannot be sent).
std::vector<TagRecord> read_once(const std::filesystem::path& program,
                                 const std::vector<std::string>& paths,
                                 const std::vector<std::string>& tags, std::string_view separator,
                                 const ReadOptions& options, bool fast) {
  // passed and routes have one entry per path, while batch holds just the files sent together and
  // batch_of their places in paths. For a photo, a folder and a photo, batch_of is {0, 2}.
  enum class Route { Batch, Alone, Skip };
  std::vector<std::string> passed;
  std::vector<Route> routes;
  std::vector<std::string> batch;
  std::vector<std::size_t> batch_of;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // With an error code, a path that cannot be examined counts as no folder and goes on, instead
    // of throwing.
    std::error_code ec;
    // ExifTool would read every file of a folder (an empty path names the working one).
    if (paths[i].empty() || std::filesystem::is_directory(paths[i], ec)) {
      passed.emplace_back();
      routes.push_back(Route::Skip);
      continue;
    }
    passed.push_back(metadata_source_path(paths[i], options.use_sidecar));
    // A FIFO or device would hold the shared runner for good; a missing file
    // still goes, so ExifTool's own error names it.
    if (file_kind_error(passed.back())) {
      routes.push_back(Route::Skip);
      continue;
    }
    routes.push_back(passable(passed.back()) ? Route::Batch : Route::Alone);
    if (routes.back() == Route::Batch) {
      batch.push_back(passed.back());
      batch_of.push_back(i);
    }
  }
  std::vector<TagRecord> records(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    records[i].path = paths[i];
  // Marks a record as reported when an element was matched. Skipped and unmatched paths keep their
  // path alone.
  auto fill = [&](TagRecord& record, const Element* e) {
    if (e == nullptr) return;
    record.reported = true;
    record.fields = e->fields;
    record.error = e->error;
  };

  const bool keep_error_tag = has_tag(tags, kErrorTag);
  if (!batch.empty()) {
    // Told of each ExifTool run just before it starts, with the number of files in it.
    if (options.on_run) options.on_run(batch.size());
    const auto elements =
        handle_output(run_on_runner(program, exiftool_read_args(batch, tags, separator, fast,
                                                                options.extra_args)),
                      batch.size(), separator, keep_error_tag);
    const auto matched = match_elements(batch, elements);
    for (std::size_t k = 0; k < batch_of.size(); ++k)
      fill(records[batch_of[k]], matched[k]);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (routes[i] != Route::Alone) continue;
    if (options.on_run) options.on_run(1);
    // A failure here costs one file its tags and is logged; a failure of the batch above leaves
    // the function.
    try {
      const auto elements = handle_output(
          run_alone(program, exiftool_read_args({}, tags, separator, fast, options.extra_args),
                    passed[i]),
          1, separator, keep_error_tag);
      fill(records[i], match_elements({passed[i]}, elements).front());
    } catch (const ReadError& e) {
      log::warn(kTarget, "exiftool read of {} failed: {}", path_text(passed[i]), e.what());
    }
  }
  return records;
}

bool ascii_word(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// A JPEG that ends in its end-of-image marker and carries no trailer that "-fast2" would miss.
bool file_allows_fast_read(const std::string& file) {
  if (db::photo_file_class(file) != db::PhotoFileClass::Standard || !is_jpeg_path(file))
    return false;
  // The file must begin with FF D8, the JPEG start marker, and end with FF D9, the end marker.
  // Bytes after the end marker would mean a trailer.
  auto ht = read_file_head_and_tail(file, 2);
  if (!ht || ht->head.size() < 2) return false;
  auto byte = [](const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (byte(ht->head, 0) != 0xFF || byte(ht->head, 1) != 0xD8) return false;
  if (byte(ht->tail, 62) != 0xFF || byte(ht->tail, 63) != 0xD9) return false;
  return ht->tail.find("AXS") == std::string::npos &&
         ht->tail.find("CANON OPTIONAL DATA") == std::string::npos;
}

} // namespace

std::string exiftool_printed_name(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const std::size_t good = utf8_valid_prefix_length(name);
    out.append(name.substr(0, good));
    if (good == name.size()) break;
    out += '?';
    name.remove_prefix(good + 1);
  }
  return out;
}

// Both the fast-read check and the read itself get their file here, so they look at the same one,
// sidecar or photo.
std::string metadata_source_path(const std::string& path, bool use_sidecar) {
  const std::filesystem::path source =
      use_sidecar ? write_target_path(path) : std::filesystem::path(path);
  return file_argument(source);
}

// Accepts listed groups and refuses the rest, so an unknown tag leads to the slower full read.
// "GPS:GPSLatitude" and "XMP-dc:Subject" pass; a tag without a group, or one from another group
// such as "File:FileSize", does not.
bool tags_allow_fast_read(const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    const std::size_t colon = tag.find(':');
    if (colon == std::string::npos) return false;
    const std::string_view group = std::string_view(tag).substr(0, colon);
    const std::string_view name = std::string_view(tag).substr(colon + 1);
    // Allowed only along with the EXIF date, whose absence tells exiftool_read_tags which files to
    // read again.
    if (tag == "Composite:DateTimeOriginal") {
      if (!has_tag(tags, "ExifIFD:DateTimeOriginal")) return false;
      continue;
    }
    if (!ascii_word(name)) return false;
    const bool plain_group =
        group == "GPS" || group == "IPTC" || group == "IFD0" || group == "ExifIFD";
    const bool xmp_group = group.starts_with("XMP-") && ascii_word(group.substr(4));
    if (!plain_group && !xmp_group) return false;
  }
  return true;
}

// A request of 0 chooses by processor count. The result is at most the number of chunks and at
// least 1: 3 chunks with 8 requested give 3, and 0 chunks give 1. The cap kMaxReadWorkers does not
// apply to an explicit request.
std::size_t read_worker_count(std::size_t chunks, std::size_t requested) {
  std::size_t workers = requested;
  if (workers == 0) {
    // sysconf gives -1 when it cannot tell; two workers are used then.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    workers = online > 0 ? static_cast<std::size_t>(online) : 2;
    workers = std::min(workers, kMaxReadWorkers);
  }
  return std::max<std::size_t>(1, std::min(workers, chunks));
}

std::vector<std::string> exiftool_read_args(const std::vector<std::string>& files,
                                            const std::vector<std::string>& tags,
                                            std::string_view separator, bool fast,
                                            const std::vector<std::string>& extra_args) {
  std::vector<std::string> args;
  if (fast) args.emplace_back("-fast2");
  for (const char* a : {"-j", "-charset", "filename=utf8", "-sep"})
    args.emplace_back(a);
  args.emplace_back(separator);
  // Puts the specific group in each key, as in "ExifIFD:DateTimeOriginal", the form in which
  // fields are looked up here.
  args.emplace_back("-G1");
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  for (const auto& tag : tags)
    args.push_back("-" + tag);
  // An empty or unreadable file answers only this, in its element.
  if (!has_tag(tags, kErrorTag)) args.push_back("-" + std::string(kErrorTag));
  // No "--": the persistent process would take its closing lines as file names;
  // the files are absolute, so none starts with "-".
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

// Reads fast only if the options, the tags and every file allow it; one unsuitable file makes the
// whole list a full read.
std::vector<TagRecord> exiftool_read_tags(const std::filesystem::path& program,
                                          const std::vector<std::string>& paths,
                                          const std::vector<std::string>& tags,
                                          std::string_view separator, const ReadOptions& options) {
  if (!options.fast) return read_once(program, paths, tags, separator, options, false);
  bool fast_safe = tags_allow_fast_read(tags);
  // No file is opened once the tags have ruled the fast read out, and the loop stops at the first
  // file that does.
  for (std::size_t i = 0; fast_safe && i < paths.size(); ++i)
    fast_safe = file_allows_fast_read(metadata_source_path(paths[i], options.use_sidecar));
  if (!fast_safe) return read_once(program, paths, tags, separator, options, false);

  std::vector<TagRecord> records;
  try {
    records = read_once(program, paths, tags, separator, options, true);
  } catch (const ReadError&) {
    // The full read decides: its result is returned, or its error is the one the caller sees.
    return read_once(program, paths, tags, separator, options, false);
  }
  if (!has_tag(tags, "Composite:DateTimeOriginal")) return records;
  std::vector<std::size_t> again;
  std::vector<std::string> again_paths;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Without the EXIF date the composite one must come from another source, so these files get a
    // full read.
    if (!records[i].fields.contains("ExifIFD:DateTimeOriginal")) {
      again.push_back(i);
      again_paths.push_back(paths[i]);
    }
  }
  if (again.empty()) return records;
  std::vector<TagRecord> second;
  try {
    second = read_once(program, again_paths, tags, separator, options, false);
  } catch (const ReadError&) {
    // If the second read fails, the whole list is read in full, so the result does not mix
    // complete and doubtful records.
    return read_once(program, paths, tags, separator, options, false);
  }
  // second follows the order of again: with again = {1, 4}, second[1] replaces records[4].
  for (std::size_t k = 0; k < again.size(); ++k)
    records[again[k]] = std::move(second[k]);
  return records;
}

// Splits the paths over worker threads and joins the results in input order. One failed chunk
// fails the call, and the earliest in the list gives the error.
std::vector<TagRecord> run_chunks_parallel(const std::filesystem::path& program,
                                           const std::vector<std::string>& paths,
                                           const std::vector<std::string>& tags,
                                           const ReadOptions& options) {
  // With nothing to read or nothing to ask for, ExifTool is not run and the records carry just
  // their paths.
  if (paths.empty() || tags.empty()) {
    std::vector<TagRecord> records(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
      records[i].path = paths[i];
    return records;
  }
  // Rounds up: if a chunk held 100 paths, 250 paths would make (250 + 99) / 100 = 3 chunks, the
  // last with 50.
  const std::size_t chunks = (paths.size() + kReadChunkPaths - 1) / kReadChunkPaths;
  const std::size_t workers = read_worker_count(chunks, options.workers);
  if (chunks == 1 || workers == 1)
    return exiftool_read_tags(program, paths, tags, kListSeparator, options);

  using Slot = std::variant<std::monostate, std::vector<TagRecord>, std::exception_ptr>;
  // One slot per chunk, so the order in which workers finish does not matter. A slot still empty
  // at the end means no worker took that chunk.
  std::vector<Slot> slots(chunks);
  std::mutex slots_mutex;
  std::atomic<std::size_t> next{0};
  // Taken on the calling thread and passed to a scope in each worker, so the workers join the
  // caller's sidecar listing.
  const SidecarListingScope* listing = SidecarListingScope::current();
  auto work = [&] {
    const SidecarListingScope joined(listing);
    for (;;) {
      // Each call gives a different index, so no chunk is read twice; an index past the end tells
      // the worker to stop.
      const std::size_t chunk = next.fetch_add(1);
      if (chunk >= chunks) return;
      const auto first = paths.begin() + static_cast<std::ptrdiff_t>(chunk * kReadChunkPaths);
      const auto last = paths.begin() + static_cast<std::ptrdiff_t>(
                                            std::min(paths.size(), (chunk + 1) * kReadChunkPaths));
      Slot result;
      // An exception leaving a thread's function would end the program, so it is stored and
      // rethrown on the calling thread.
      try {
        result = exiftool_read_tags(program, std::vector<std::string>(first, last), tags,
                                    kListSeparator, options);
      } catch (const ReadError&) {
        result = std::current_exception(); // keeps a ReadOutputError's details
      } catch (const std::exception& e) {
        result = std::make_exception_ptr(ReadError(e.what()));
      }
      std::lock_guard lock(slots_mutex);
      slots[chunk] = std::move(result);
    }
  };
  try {
    // Leaving this block joins the threads, also when starting one throws, so the slots and the
    // other captured locals are no longer in use when they are read below.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < workers; ++i)
      threads.emplace_back(work);
  } catch (const std::system_error& e) {
    // The threads that did start have read every chunk, or the check below says so.
    log::warn(kTarget, "exiftool read: could not start a worker: {}", e.what());
  }
  std::vector<TagRecord> records;
  records.reserve(paths.size());
  for (auto& slot : slots) {
    if (auto* error = std::get_if<std::exception_ptr>(&slot)) std::rethrow_exception(*error);
    auto* chunk = std::get_if<std::vector<TagRecord>>(&slot);
    if (chunk == nullptr) throw ReadError("exiftool read failed: a worker could not start");
    for (auto& r : *chunk)
      records.push_back(std::move(r));
  }
  return records;
}

} // namespace lumora::exif
