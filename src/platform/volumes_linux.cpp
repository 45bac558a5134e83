/*
 * Tells which removable drives are mounted, whether a path is on one and what identifies it. A
 * path is reduced by its text to a volume key, the key is looked up in a newly read mount table,
 * and the entry found leads to a UUID or a "path:" fallback. The mount table, the removable
 * parents and the UUID lookup ask current_override first, so tests can replace the facts beneath
 * everything else. The blkid program runs as a child with a deadline, and time-limited mounted
 * tests run on the ProbeWorkers threads.
 */
#include "platform/volumes.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging/log.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace lumora::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::platform::volumes";
constexpr const char* kUuidLinksDir = "/dev/disk/by-uuid";
constexpr std::chrono::milliseconds kProbeTimeout{2000};

// Guards both g_override and g_probes. Readers copy them out under the lock, so no lookup runs
// while it is held.
std::mutex g_override_mutex;
std::optional<ScopedVolumeOverride::Facts> g_override;
ScopedVolumeOverride::Probes g_probes;

// Reads to the end of the stream, as /proc files report a size of zero. An empty file gives empty
// text, not none, so an empty test "mountinfo" means no mounts.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// End-to-end tests plug and unplug drives by rewriting the files of
// $LUMORA_HOME/volumes: "mountinfo" (the kernel's format), "removable-parents"
// (one folder a line) and "by-uuid" (links to stand-in devices). Read afresh
// on every call; used only while that folder exists. A file or folder the test
// does not write keeps the system's own: a test home that names only its
// removable parents sees the real mount table and identities, and none of the
// drives the machine has mounted under /media or /mnt.
std::optional<ScopedVolumeOverride::Facts> test_home_facts() {
  const char* home = std::getenv("LUMORA_HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  const fs::path dir = fs::path(home) / "volumes";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  ScopedVolumeOverride::Facts facts;
  if (auto text = read_text(dir / "mountinfo")) {
    facts.mounts = parse_mountinfo(*text);
  } else if (auto real = read_text("/proc/self/mountinfo")) {
    facts.mounts = parse_mountinfo(*real);
  }
  if (auto text = read_text(dir / "removable-parents")) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) facts.removable_parents.emplace_back(line);
  }
  // With a "by-uuid" folder use_blkid stays false, so a device that has no link there gets no UUID
  // instead of being looked up through the machine's own blkid.
  if (fs::is_directory(dir / "by-uuid", ec)) {
    facts.uuid_links_dir = dir / "by-uuid";
  } else {
    facts.uuid_links_dir = kUuidLinksDir;
    facts.use_blkid = true;
  }
  return facts;
}

std::optional<ScopedVolumeOverride::Facts> current_override() {
  {
    std::lock_guard lock(g_override_mutex);
    if (g_override) return g_override;
  }
  return test_home_facts();
}

ScopedVolumeOverride::Probes current_probes() {
  std::lock_guard lock(g_override_mutex);
  return g_probes;
}

// path lies at or below base, compared component by component.
bool is_within(const fs::path& path, const fs::path& base, fs::path* rest = nullptr) {
  // For "/media/ann/CARD/DCIM" and base "/media/ann" the rest is "CARD/DCIM". "/media/annex" is
  // not within that base, though a plain string prefix would match. Links and ".." are not
  // resolved.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue; // a trailing separator of base
    if (p == path.end() || *p != *b) return false;
  }
  if (rest) {
    fs::path r;
    for (; p != path.end(); ++p)
      if (!p->empty()) r /= *p;
    *rest = r;
  }
  return true;
}

bool same_device_node(const fs::path& link, const MountEntry& mount) {
  // st_rdev is the device a node stands for; st_dev would be the file system that holds the node.
  struct stat st {};
  if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
    return st.st_rdev == makedev(mount.major, mount.minor);
  // Not a device node (a stand-in of the tests): compare where both lead.
  std::error_code ec1, ec2;
  fs::path a = fs::canonical(link, ec1);
  fs::path b = fs::canonical(mount.source, ec2);
  return !ec1 && !ec2 && a == b;
}

std::optional<std::string> uuid_from_links(const fs::path& dir, const MountEntry& mount) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (same_device_node(it->path(), mount)) return it->path().filename().string();
  }
  return std::nullopt;
}

// Only what the cache file already knows: BLKID_DEV_FIND neither adds nor
// verifies the device, so nothing opens it.
std::optional<std::string> uuid_from_blkid_cache(const MountEntry& mount) {
  blkid_cache cache = nullptr;
  if (blkid_get_cache(&cache, nullptr) != 0 || cache == nullptr) return std::nullopt;
  std::optional<std::string> uuid;
  if (blkid_dev dev = blkid_get_dev(cache, mount.source.c_str(), BLKID_DEV_FIND)) {
    blkid_tag_iterate iter = blkid_tag_iterate_begin(dev);
    const char* type = nullptr;
    const char* value = nullptr;
    while (iter && blkid_tag_next(iter, &type, &value) == 0) {
      if (type && value && std::string_view(type) == "UUID" && *value) {
        // Copied now, since the value belongs to the cache released below.
        uuid = value;
        break;
      }
    }
    if (iter) blkid_tag_iterate_end(iter);
  }
  blkid_put_cache(cache);
  return uuid;
}

// Reading the device needs permissions a desktop user rarely has, and a
// failing card can hang a read: the probe runs as a child that is killed
// when it takes too long.
std::optional<std::string> uuid_from_probe(const MountEntry& mount) {
  const char* program = nullptr;
  for (const char* p : {"/usr/sbin/blkid", "/sbin/blkid"})
    if (::access(p, X_OK) == 0) {
      program = p;
      break;
    }
  // A source such as "tmpfs" names no device that could be probed.
  if (program == nullptr || mount.source.rfind("/dev/", 0) != 0) return std::nullopt;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string source = mount.source;
  const char* argv[] = {program, "-p", "-s", "UUID", "-o", "value", source.c_str(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }

  std::string out;
  auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
  bool timed_out = false;
  for (;;) {
    // Worked out anew each round, so output in small pieces or an interrupted poll cannot stretch
    // the total beyond the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timed_out = n == 0;
      break;
    }
    char buf[256];
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // End of output comes when the last write end closes. That is why the parent closed its own
    // copy after the spawn: with it open, every probe would run into the deadline.
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  if (timed_out) {
    ::kill(pid, SIGKILL);
    log::warn(kTarget, "volume probe of {} gave up after {} ms", mount.source,
              kProbeTimeout.count());
  }
  // The child is waited for even after a kill, so that it does not stay behind as a zombie.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // "1234-ABCD\n" becomes "1234-ABCD". A newline still inside after this means more than one line,
  // which is not taken as a UUID.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  if (out.empty() || out.find('\n') != std::string::npos) return std::nullopt;
  return out;
}

// The threads that run mounted tests for callers who wait at most 2 s. A
// test stuck on a drive that stopped answering keeps its thread, so another
// one is started for the next caller, up to a few. The workers live as long
// as the process: one blocked in the kernel could be neither joined nor
// destroyed at exit, so the owner is never torn down and they end with it.
class ProbeWorkers {
public:
  static ProbeWorkers& instance() {
    static ProbeWorkers* workers = new ProbeWorkers;
    return *workers;
  }

  // False when the task cannot be queued (every worker is stuck).
  bool submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    // idle_ still counts a worker that was woken but has not taken its task yet, hence the
    // comparison with the queue length: with one idle worker and one task queued, 1 >= 1 starts a
    // second worker. With four busy workers up to four tasks can wait, and the next is refused.
    if (queue_.size() >= idle_) { // no idle worker is left for this task
      if (workers_.size() < kMaxWorkers) {
        // A thread that cannot start leaves the test unanswered, as a stuck one would.
        if (!start_worker() && workers_.empty()) return false;
      } else if (queue_.size() >= kMaxWorkers) {
        return false;
      }
    }
    queue_.push_back(std::move(task));
    wake_.notify_one();
    return true;
  }

private:
  static constexpr std::size_t kMaxWorkers = 4;
  bool start_worker() {
    try {
      workers_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    // Counted under the lock that submit holds. The new thread needs that lock to enter its loop,
    // so it cannot take a task before it is counted.
    ++idle_;
    return true;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      // The task runs without the lock, so a stuck one blocks neither submit nor the other
      // workers. Tasks must not throw: an exception leaving the thread ends the process.
      lock.unlock();
      task();
      lock.lock();
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> workers_;
  std::size_t idle_ = 0;
};

constexpr std::chrono::milliseconds kMountedTestLimit{2000};

// The components of a path with empty and "." ones left out.
std::vector<fs::path> normal_parts(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& part : path)
    if (!part.empty() && part != ".") out.push_back(part);
  return out;
}

bool same_parts(const fs::path& a, const fs::path& b) { return normal_parts(a) == normal_parts(b); }

} // namespace

// The result points into entries and is valid only while this table lives unchanged. Depth is
// counted in components: for "/media/ann/CARD/DCIM" the mount "/" counts 1 and "/media/ann/CARD"
// counts 4, so the card wins.
const MountEntry* MountTable::mount_containing(const fs::path& path) const {
  const MountEntry* best = nullptr;
  std::size_t best_len = 0;
  for (const MountEntry& m : entries) {
    fs::path point(m.mount_point);
    if (!is_within(path, point)) continue;
    std::size_t len = static_cast<std::size_t>(std::distance(point.begin(), point.end()));
    if (best == nullptr || len >= best_len) {
      best = &m;
      best_len = len;
    }
  }
  return best;
}

// Does not stop at the first match, because a later mount on the same point covers the earlier
// one.
const MountEntry* MountTable::mount_at(const fs::path& mount_point) const {
  const MountEntry* found = nullptr;
  for (const MountEntry& m : entries)
    if (fs::path(m.mount_point) == mount_point) found = &m;
  return found;
}

std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      std::string_view digits = field.substr(i + 1, 3);
      bool octal = digits.size() == 3;
      for (char c : digits)
        octal = octal && c >= '0' && c <= '7';
      if (octal) {
        // "\040" gives 0*64 + 4*8 + 0 = 32, a space; "\777" would be 511, which is no byte, and
        // stays text. Skipping the digits keeps a decoded backslash from starting another escape:
        // "\134040" becomes "\040", not a space.
        int v = (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0');
        if (v <= 0xFF) {
          out.push_back(static_cast<char>(v));
          i += 3;
          continue;
        }
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

MountTable parse_mountinfo(std::string_view text) {
  MountTable table;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;

    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ')
        ++i;
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ')
        ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t sep = 0;
    // In "71 28 8:17 / /media/ann/CARD rw shared:5 - vfat /dev/sdb1 rw" sep is 7, the type is
    // field 8 and the source field 9. The number of optional fields varies, so what follows is
    // counted from the dash. The search starts after the six fixed fields, so 0 can stand for "not
    // found".
    for (std::size_t f = 6; f < fields.size(); ++f)
      if (fields[f] == "-") {
        sep = f;
        break;
      }
    if (fields.size() < 7 || sep == 0 || sep + 2 >= fields.size()) continue;
    std::string_view dev = fields[2];
    std::size_t colon = dev.find(':');
    if (colon == std::string_view::npos) continue;
    MountEntry e;
    char* end = nullptr;
    std::string id(fields[0]);
    e.mount_id = static_cast<std::uint32_t>(std::strtoul(id.c_str(), &end, 10));
    if (*end != '\0') continue;
    // strtoul turns an empty string into 0 with end on the terminator, so without the empty tests
    // "8:" would pass as minor 0.
    std::string maj(dev.substr(0, colon)), min(dev.substr(colon + 1));
    e.major = static_cast<std::uint32_t>(std::strtoul(maj.c_str(), &end, 10));
    if (maj.empty() || *end != '\0') continue;
    e.minor = static_cast<std::uint32_t>(std::strtoul(min.c_str(), &end, 10));
    if (min.empty() || *end != '\0') continue;
    // Unescaped only after the split at spaces, so that "NIKON\040D850" stays one field.
    e.root = unescape_mount_field(fields[3]);
    e.mount_point = unescape_mount_field(fields[4]);
    e.fs_type = unescape_mount_field(fields[sep + 1]);
    e.source = unescape_mount_field(fields[sep + 2]);
    table.entries.push_back(std::move(e));
  }
  return table;
}

MountTable read_mount_table() {
  if (auto o = current_override()) return o->mounts;
  auto text = read_text("/proc/self/mountinfo");
  return text ? parse_mountinfo(*text) : MountTable{};
}

std::vector<fs::path> removable_parents() {
  if (auto o = current_override()) return o->removable_parents;
  std::vector<fs::path> out;
  // Without an account name only drives under /mnt count as removable.
  if (auto user = account_name()) {
    out.push_back(fs::path("/media") / *user);
    out.push_back(fs::path("/run/media") / *user);
  }
  out.emplace_back("/mnt");
  return out;
}

std::optional<RemovablePlace> removable_place_of(const fs::path& path) {
  for (const fs::path& parent : removable_parents()) {
    fs::path rest;
    // An empty rest is the parent itself, which is no drive. "/mnt/card/DCIM" gives the parent
    // "/mnt" and the name "card".
    if (!is_within(path, parent, &rest) || rest.empty()) continue;
    return RemovablePlace{parent, rest.begin()->string()};
  }
  return std::nullopt;
}

std::vector<Volume> removable_volumes() {
  MountTable table = read_mount_table();
  std::vector<Volume> out;
  // Must stay a reference: the check against mount_at compares addresses within this table, so a
  // copy would never match and every drive would be dropped.
  for (const MountEntry& m : table.entries) {
    auto place = removable_place_of(fs::path(m.mount_point));
    // Drops mounts deeper inside a drive: "/media/ann/CARD/inner" has the place "/media/ann/CARD".
    if (!place || place->mount_point() != fs::path(m.mount_point)) continue;
    // A later mount on the same point hides the earlier one.
    if (table.mount_at(m.mount_point) != &m) continue;
    out.push_back(Volume{fs::path(m.mount_point), place->name, volume_identity(m)});
  }
  return out;
}

std::optional<std::string> volume_uuid(const MountEntry& mount) {
  auto o = current_override();
  fs::path links = o ? o->uuid_links_dir : fs::path(kUuidLinksDir);
  if (!links.empty())
    if (auto uuid = uuid_from_links(links, mount)) return uuid;
  if (auto probes = current_probes(); probes.uuid_source) return probes.uuid_source(mount);
  if (o && !o->use_blkid) return std::nullopt;
  if (auto uuid = uuid_from_blkid_cache(mount)) return uuid;
  return uuid_from_probe(mount);
}

std::string volume_identity(const MountEntry& mount) {
  if (auto uuid = volume_uuid(mount)) return *uuid;
  return "path:" + mount.mount_point;
}

std::optional<fs::path> volume_mount_root(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  // "/media/./ann/CARD/DCIM" is cleaned to "/media/ann/CARD/DCIM" and gives "/media/ann/CARD". A
  // ".." further down is not resolved, so "/media/ann/CARD/../X" gives the same root.
  fs::path clean;
  for (const fs::path& part : normal_parts(path))
    clean /= part;
  auto place = removable_place_of(clean);
  if (!place || place->name.empty() || place->name == "..") return std::nullopt;
  return place->mount_point();
}

std::string volume_mount_root_text(const fs::path& path) {
  auto root = volume_mount_root(path);
  return root ? root->string() : std::string();
}

std::string volume_key_of_path(const fs::path& path) {
  auto root = volume_mount_root(path);
  return root ? root->string() : std::string("/");
}

bool is_on_mounted_volume(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  fs::path parent = path.parent_path();
  for (const fs::path& removable : removable_parents()) {
    if (!same_parts(parent, removable)) continue;
    struct stat pst {};
    if (::stat(removable.c_str(), &pst) != 0) return false;
    // A folder left behind by an unplugged drive is on its parent's file system, so a differing
    // device number proves a mount while an equal one leaves the question to the mount table.
    if (st.st_dev != pst.st_dev) return true;
    // A bind mount of a folder of the parent's own file system keeps its device.
    return read_mount_table().mount_at(path) != nullptr;
  }
  return S_ISDIR(st.st_mode);
}

bool is_on_mounted_volume_within(const fs::path& path) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<bool> value;
  };
  // Shared with the task, which may still be running and write its answer after the caller has
  // given up, so this cannot live on the caller's stack. probe and path are copied into the task
  // for the same reason.
  auto answer = std::make_shared<Answer>();
  std::function<bool(const fs::path&)> probe = current_probes().mounted_probe;
  if (!probe) probe = is_on_mounted_volume;
  bool queued = ProbeWorkers::instance().submit([answer, probe, path] {
    bool mounted = probe(path);
    std::lock_guard lock(answer->mutex);
    answer->value = mounted;
    answer->ready.notify_all();
  });
  if (!queued) return false;
  std::unique_lock lock(answer->mutex);
  answer->ready.wait_for(lock, kMountedTestLimit, [&] { return answer->value.has_value(); });
  return answer->value.value_or(false);
}

std::optional<std::string> volume_uuid_of_path(const std::string& volume_key) {
  MountTable table = read_mount_table();
  // The key must equal a mount point; a path inside the drive finds nothing here.
  const MountEntry* mount = table.mount_at(fs::path(volume_key));
  if (mount == nullptr) return std::nullopt;
  return volume_uuid(*mount);
}

// Paths outside the removable parents all have the key "/", so they get the root mount's UUID or
// "path:/". For an unplugged card the result is "path:/media/ann/CARD", as its key comes from the
// text alone.
std::string volume_identity(const fs::path& path) {
  std::string key = volume_key_of_path(path);
  if (auto uuid = volume_uuid_of_path(key); uuid && !uuid->empty()) return *uuid;
  return "path:" + key;
}

std::optional<std::string> known_volume_uuid(const fs::path& path) {
  std::string identity = volume_identity(path);
  if (identity.empty() || identity.rfind("path:", 0) == 0) return std::nullopt;
  return identity;
}

// The first identity found for a key is kept as long as the cache, even if another drive is
// mounted there meanwhile. No lock is taken, so threads sharing a cache need their own.
std::string volume_uuid_cached(VolumeIdentityCache& cache, const fs::path& path) {
  std::string key = volume_key_of_path(path);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::string identity = "path:" + key;
  if (auto uuid = volume_uuid_of_path(key); uuid && !uuid->empty()) identity = *uuid;
  cache.emplace(key, identity);
  return identity;
}

ScopedVolumeOverride::ScopedVolumeOverride(Facts facts, Probes probes) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(facts);
  g_probes = std::move(probes);
}

// Goes back to the test home's or the system's facts, not to an earlier override.
ScopedVolumeOverride::~ScopedVolumeOverride() {
  std::lock_guard lock(g_override_mutex);
  g_override.reset();
  g_probes = {};
}

} // namespace lumora::platform
