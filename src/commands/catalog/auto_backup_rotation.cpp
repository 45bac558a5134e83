// What the automatic backup reads from the file system on its own: the dated
// backup folders and their rotation, the database files' signature, and the
// times it stores.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "commands/catalog/auto_backup.hpp"
#include "core/text.hpp"
#include "lib/vault_reset.hpp"
#include "logging/log.hpp"

namespace lumora {

namespace fs = std::filesystem;
using std::string;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog::auto_backup";
constexpr std::chrono::seconds kAbandonedAfter{3600};

// A failure is logged and answered as false, so one folder that won't go doesn't stop the rotation
// and isn't counted. A folder already gone gives no error and counts as removed.
bool remove_backup(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) log::warn(kLogTarget, "removing old backup {}: {}", path_text(folder), ec.message());
  return !ec;
}

// Reads n digits at text[pos], advancing pos.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view any_of) {
  if (pos >= text.size() || any_of.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

// Folders carrying the prefix, sorted by name; the prune takes from the front as the oldest. A
// listing that breaks off gives an empty list and not a partial one, so the prune never sets keep
// against half the folders.
std::vector<fs::path> list_backup_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!lossy_utf8(it->path().filename().native()).starts_with(db::kBackupFolderPrefix)) continue;
    const auto st = db::stat_of(it->path());
    if (st && S_ISDIR(st->st_mode)) out.push_back(it->path());
  }
  if (ec) return {};
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps keep complete backups, at least one, with the one just written among them. With keep 3 and
// five complete folders including written, keep falls to 2 and four candidates remain; the first
// two go, leaving two and written. Incomplete and working folders don't count towards keep and go
// by age alone.
std::uint64_t prune_auto_backups(const fs::path& dest, std::uint64_t keep,
                                 const fs::path& written) {
  keep = std::max<std::uint64_t>(keep, 1);
  const std::vector<fs::path> folders = list_backup_folders(dest);
  std::vector<fs::path> complete, incomplete;
  for (const fs::path& f : folders) {
    const bool complete_one = db::backup_folder_complete(f);
    if (complete_one && !written.empty() && f.filename() == written.filename()) {
      // Names within one folder are unique, so this happens at most once, and keep, raised to at
      // least 1 above, can't fall below zero.
      --keep;
      continue;
    }
    (complete_one ? complete : incomplete).push_back(f);
  }
  std::uint64_t removed = 0;
  // The size test comes first because complete.size() - keep is unsigned and would wrap round when
  // there are fewer folders than keep.
  for (std::size_t i = 0; complete.size() > keep && i < complete.size() - keep; ++i)
    if (remove_backup(complete[i])) ++removed;
  // A younger incomplete folder may be a backup another process is still writing.
  const auto cutoff = Clock::to_time_t(Clock::now() - kAbandonedAfter);
  for (const fs::path& f : incomplete) {
    const auto st = db::stat_of(f);
    if (!st || st->st_mtim.tv_sec >= cutoff) continue;
    if (remove_backup(f)) ++removed;
  }
  // So are the working folders of backups whose writer was killed.
  std::vector<fs::path> abandoned;
  std::error_code ec;
  for (fs::directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec)) {
    if (!db::backup_working_name(it->path().filename().native())) continue;
    const auto st = db::lstat_of(it->path());
    // lstat looks at the entry itself, so a link under a working name is passed over. Removal
    // waits until the listing is done, as deleting entries during it could disturb the iterator.
    if (st && S_ISDIR(st->st_mode) && st->st_mtim.tv_sec < cutoff) abandoned.push_back(it->path());
  }
  for (const fs::path& f : abandoned)
    if (remove_backup(f)) ++removed;
  return removed;
}

// Size and modification second, such as "4096:1700000000". A file that stat can't reach gives "-",
// so appearing or vanishing changes the signature too.
string file_signature(const fs::path& path) {
  const auto st = db::stat_of(path);
  if (!st) return "-";
  const std::int64_t mtime = st->st_mtim.tv_sec < 0 ? 0 : st->st_mtim.tv_sec;
  return fmt::format("{}:{}", static_cast<std::uint64_t>(st->st_size), mtime);
}

// SQLite's write-ahead log can hold committed changes that have not reached the main file, so the
// signature covers both.
string database_signature(const fs::path& data) {
  const string name(db::kDatabaseFileName);
  return file_signature(data / name) + "|" + file_signature(data / fmt::format("{}-wal", name));
}

string auto_backup_time_text(Clock::time_point at) { return format_detected_at(at); }

// Accepts a full date, time and zone with nothing after them. 2024-03-01T01:30:00+02:00 is first
// read as if it were UTC, then loses 7200 seconds and becomes 2024-02-29T23:30:00Z.
std::optional<Clock::time_point> parse_rfc3339(std::string_view t) {
  std::size_t p = 0;
  const auto year = digits(t, p, 4);
  if (!year || !expect(t, p, "-")) return std::nullopt;
  const auto month = digits(t, p, 2);
  if (!month || !expect(t, p, "-")) return std::nullopt;
  const auto day = digits(t, p, 2);
  if (!day || !expect(t, p, "Tt ")) return std::nullopt;
  const auto hour = digits(t, p, 2);
  if (!hour || !expect(t, p, ":")) return std::nullopt;
  const auto minute = digits(t, p, 2);
  if (!minute || !expect(t, p, ":")) return std::nullopt;
  const auto second = digits(t, p, 2);
  if (!second) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first, since it indexes kDays. Second 60 passes as a leap second, and
  // timegm carries it into the next minute.
  if (*month < 1 || *month > 12 || *day < 1 ||
      *day > kDays[*month - 1] + (*month == 2 && leap_year(*year) ? 1 : 0) || *hour > 23 ||
      *minute > 59 || *second > 60)
    return std::nullopt;
  std::int64_t nanos = 0;
  if (p < t.size() && t[p] == '.') {
    ++p;
    std::size_t n = 0;
    // Digits past the ninth are read but dropped, and shorter fractions are filled up: .25 gives
    // 25, then seven zeros, so 250000000 nanoseconds.
    for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; ++p, ++n)
      if (n < 9) nanos = nanos * 10 + (t[p] - '0');
    if (n == 0) return std::nullopt;
    for (; n < 9; ++n)
      nanos *= 10;
  }
  std::int64_t offset = 0;
  if (expect(t, p, "Zz")) {
  } else {
    if (p >= t.size() || (t[p] != '+' && t[p] != '-')) return std::nullopt;
    const int sign = t[p++] == '-' ? -1 : 1;
    const auto oh = digits(t, p, 2);
    if (!oh || !expect(t, p, ":")) return std::nullopt;
    const auto om = digits(t, p, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * (*oh * 3600 + *om * 60);
  }
  if (p != t.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  const std::int64_t secs = static_cast<std::int64_t>(::timegm(&tm)) - offset;
  // Past the clock's range the conversion below would wrap round to some other time.
  constexpr auto kSpan = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max());
  // Both ends are refused, which leaves room for the fraction of a second added below.
  if (secs >= kSpan.count() || secs <= -kSpan.count()) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

} // namespace lumora
