/*
 * Clears away what restores leave in the data folder: the pre-restore copies, and a restore that
 * is staged. Discarding a staged restore holds the catalog task claim throughout, while removing
 * the copies takes no claim and answers the bytes freed.
 */
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/catalog/restore.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "processing/catalog/task_state.hpp"

namespace lumora {

namespace fs = std::filesystem;
namespace catalog = processing::catalog;
using std::string;

namespace {

// The housekeeping commands answer a context's own text, not its causes.
fs::path data_folder_own_text() {
  try {
    return db::resolve_app_data_dir();
  } catch (const ChainedError& e) {
    throw CommandError(e.what());
  }
}

} // namespace

std::uint64_t remove_pre_restore_copies(const fs::path& data) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(data, ec);
  // A folder that can't be opened is an error, but when the listing fails partway the entries
  // found so far are still removed.
  if (ec) throw CommandError(ec.message());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().native().find(kPreRestoreMark) != string::npos)
      entries.push_back(it->path());
  }
  std::uint64_t freed = 0;
  for (const fs::path& p : entries) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue; // gone meanwhile
    const bool folder = S_ISDIR(st.st_mode);
    // Measured first, as nothing is left to measure afterwards. A link counts as itself, and only
    // the link is removed.
    const std::uint64_t bytes =
        folder ? db::folder_totals(p).bytes : static_cast<std::uint64_t>(st.st_size);
    std::error_code removal;
    if (folder)
      fs::remove_all(p, removal);
    else
      fs::remove(p, removal);
    // The second lstat catches an entry that is still there though no error came back. The throw
    // ends the run; copies removed earlier stay removed.
    if (removal || db::lstat_of(p))
      throw CommandError(fmt::format("removing {}", path_text(p)));
    freed += bytes;
  }
  return freed;
}

void discard_staged_restore_claimed(const fs::path& data,
                                    const std::function<void()>& while_claimed) {
  // Held, not only looked at: a staging that started between a look and the
  // removal would publish its database without the folders removed under it.
  catalog::CatalogTaskClaim claim;
  if (!claim.taken()) throw CommandError("A catalog task is running — wait for it to finish.");
  // Runs under the claim and before the removal, so if it throws the staged restore is left in
  // place.
  if (while_claimed) while_claimed();
  discard_staged_restore_or_fail(data);
}

json backup_discard_staged(AppState&, const Args&) {
  discard_staged_restore_claimed(data_folder_own_text());
  return nullptr;
}

json backup_discard_pre_restore(AppState&, const Args&) {
  return blocking_step("discard join", [&] {
    return json(static_cast<std::int64_t>(remove_pre_restore_copies(data_folder_own_text())));
  });
}

} // namespace lumora
