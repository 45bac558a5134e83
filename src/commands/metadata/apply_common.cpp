/*
 * Converts the apply commands' arguments into write and index fields, looks up what they need to
 * run, and counts the background tails they leave behind. An apply takes file_keys before its
 * write and filters them with written_keys afterwards, so only changed files are re-keyed.
 * start_metadata_tail and wait_for_metadata_tails share one counter for the whole process. The
 * tail lock is separate from that counter: the tail bodies take it themselves.
 */
#include "commands/metadata/apply_common.hpp"

#include <condition_variable>
#include <set>

#include "core/error.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/metadata_write.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "runtime/thread_name.hpp"

namespace lumora::metadata {
namespace {

// The active count covers queued and running tails alike and changes only under the mutex.
struct TailCount {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t active = 0;
};

TailCount& tail_count() {
  static TailCount c;
  return c;
}

void tail_ended() {
  TailCount& c = tail_count();
  std::lock_guard lock(c.mutex);
  // Only the step to zero wakes waiters. It happens under the mutex, so a waiter cannot miss it
  // between its check and its sleep.
  if (--c.active == 0) c.idle.notify_all();
}

} // namespace

// All three members must be sent, even list, although the struct itself defaults it to false.
ApplyFieldInput ApplyFieldInput::from_arg(const json& v) {
  records::Fields f(v, "ApplyFieldInput");
  return {f.required<std::string>("tag"), f.required<std::string>("value"),
          f.required<bool>("list")};
}

PerFileApply PerFileApply::from_arg(const json& v) {
  records::Fields f(v, "PerFileApply");
  return {f.required<std::string>("file_path"), f.required<std::vector<ApplyFieldInput>>("fields")};
}

std::vector<ApplyFieldInput> read_field_list(const Args& args, std::string_view key) {
  return records::required_record_list<ApplyFieldInput>(args, key);
}

std::vector<PerFileApply> read_item_list(const Args& args, std::string_view key) {
  // items[] at depth 2, items[].fields[] at depth 4 of the argument's text.
  records::refuse_duplicate_fields(args, key, 4, ApplyFieldInput::kFields);
  return records::required_record_list<PerFileApply>(args, key);
}

std::vector<vyn::WriteField> write_fields(const std::vector<ApplyFieldInput>& fields) {
  std::vector<vyn::WriteField> out;
  out.reserve(fields.size());
  for (const ApplyFieldInput& f : fields)
    out.push_back({f.tag, f.value, f.list});
  return out;
}

std::vector<browse::ApplyFieldInput> index_fields(const std::vector<vyn::WriteField>& fields) {
  std::vector<browse::ApplyFieldInput> out;
  out.reserve(fields.size());
  for (const vyn::WriteField& f : fields)
    out.push_back({f.tag, f.value, f.list});
  return out;
}

std::filesystem::path locate_exiftool() {
  if (auto program = exif::exiftool_path()) return *program;
  throw CommandError(std::string(exif::kExifToolMissing));
}

db::DbPool& database(AppState& app) {
  if (!app.db) throw CommandError("the database is not open");
  return *app.db;
}

std::vector<browse::FileStamp> file_keys(const std::vector<std::string>& paths) {
  std::vector<browse::FileStamp> keys;
  std::size_t i = 0;
  // The loop relies on next_file_key to move the index on. The result can be shorter than the
  // input, so match keys by their path, not by position.
  while (auto key = exif::next_file_key(paths, i))
    keys.push_back(std::move(*key));
  return keys;
}

std::vector<browse::FileStamp> written_keys(const std::vector<browse::FileStamp>& keys,
                                            const std::vector<std::string>& written) {
  // A set keeps this fast for long lists; the result follows the order of the keys.
  const std::set<std::string> done(written.begin(), written.end());
  std::vector<browse::FileStamp> out;
  for (const browse::FileStamp& k : keys)
    if (done.count(k.path)) out.push_back(k);
  return out;
}

const std::string& empty_xmp_packet() {
  static const std::string packet =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "    <rdf:Description rdf:about=\"\"/>\n"
      "  </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>\n";
  return packet;
}

json outcome_json(const exif::WriteOutcome& outcome) {
  json o = json::object();
  o["file_path"] = outcome.path;
  o["ok"] = outcome.ok;
  // The member is present in either case, as null when there is no error.
  o["error"] = outcome.error ? json(*outcome.error) : json(nullptr);
  return o;
}

std::mutex& metadata_tail_lock() {
  static std::mutex lock;
  return lock;
}

bool start_metadata_tail(AppState& app, const char* thread_name,
                         std::function<void(std::stop_token)> body) {
  {
    std::lock_guard lock(tail_count().mutex);
    // Counted before the post, so a waiter also sees a tail that is still in the queue.
    ++tail_count().active;
  }
  try {
    std::stop_token stop = app.shutdown.get_token();
    // The name is captured as a bare pointer and must stay valid until the tail ends; the callers
    // pass string literals.
    app.tasks.post([body = std::move(body), stop, thread_name] {
      runtime::ThreadName name(thread_name);
      // An exception from the body is logged here so that tail_ended is still reached and the
      // count comes down again.
      try {
        body(stop);
      } catch (const std::exception& e) {
        log::warn(kLogTarget, "{}: {}", thread_name, e.what());
      }
      tail_ended();
    });
    return true;
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "{} not started: {}", thread_name, e.what());
    // The task that would have lowered the count was not posted, so it is taken back here.
    tail_ended();
    return false;
  }
}

// Must not be called from within a tail: that tail is itself counted, so the wait would not end.
void wait_for_metadata_tails() {
  TailCount& c = tail_count();
  std::unique_lock lock(c.mutex);
  c.idle.wait(lock, [&] { return c.active == 0; });
}

} // namespace lumora::metadata
