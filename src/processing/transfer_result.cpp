/*
 * Flattens a finished run's record into JSON, copying plain members directly and building the
 * failure list and the disk-full part first because they nest.
 */
#include "processing/transfer_result.hpp"

namespace lumora::processing {

json to_json(const TransferResult& r) {
  json failed = json::array();
  for (const TransferFailure& f : r.failed)
    failed.push_back(json{{"source", f.source}, {"error", f.error}});
  // Without a full disk the key is still sent, as null, so a reader can count on its presence.
  json disk_full = nullptr;
  if (r.disk_full) {
    const DiskFullInfo& d = *r.disk_full;
    disk_full = json{{"first_source", d.first_source},
                     {"copied", d.copied},
                     {"not_copied", d.not_copied},
                     {"free_bytes", d.free_bytes ? json(*d.free_bytes) : json(nullptr)},
                     {"not_copied_sources", d.not_copied_sources}};
  }
  // changed_paths is not among the keys: it stays inside the process.
  return json{{"total", r.total},
              {"succeeded", r.succeeded},
              {"failed", std::move(failed)},
              {"renamed", r.renamed},
              {"skipped", r.skipped},
              {"destination_folder", r.destination_folder},
              {"final_paths", r.final_paths},
              {"stamped_paths", r.stamped_paths},
              {"stamp_refused", r.stamp_refused},
              {"disk_full", std::move(disk_full)},
              {"cancelled", r.cancelled},
              {"cancelled_sources", r.cancelled_sources}};
}

} // namespace lumora::processing
