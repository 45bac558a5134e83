// The cards on Browse that offer the new files of watched folders.
import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke, listen } from "../core/bridge";
import { fileNameOf, isRawName } from "../photos/scannedFile";
import type { DeliverySet } from "../screens/browse/browseHooks";
import { FtpSendDialog } from "./FtpSendDialog";
import "./delivery.css";
import { createWatchQueue, type WatchQueue } from "./watchQueue";

export const watchQueue = createWatchQueue({ invoke: (n, a) => invoke(n, a), listen });

// Watching runs while any card host is mounted.
let hosts = 0;
function hostWatch(): () => void {
  if (hosts++ === 0) void watchQueue.start();
  return () => {
    if (--hosts === 0) watchQueue.stop();
  };
}

const lastName = (folder: string) => folder.replace(/\/+$/, "").split("/").pop() || folder;

export function queueSet(paths: readonly string[]): DeliverySet {
  const raw = paths.filter((p) => isRawName(fileNameOf(p)));
  const jpeg = paths.filter((p) => !raw.includes(p));
  return { files: [...paths], jpeg, raw, pairs: "both" };
}

export function WatchFolderCards(_: { folder: string }) {
  useEffect(hostWatch, []);
  const queues = useSyncExternalStore(watchQueue.subscribe, watchQueue.queues);
  const [review, setReview] = useState<{ queue: WatchQueue; set: DeliverySet } | null>(null);
  return (
    <>
      {queues.length > 0 && (
        <div className="vyn-watch-cards">
          {queues.map((q) => {
            const n = q.paths.length;
            return (
              <div key={`${q.destinationId}:${q.folder}`} className="vyn-watch-card" data-destination={q.destinationId}>
                <span>
                  {n} new {n === 1 ? "file" : "files"} in {lastName(q.folder)} for {q.destinationName}
                </span>
                <button
                  type="button"
                  onClick={() => {
                    watchQueue.take(q.destinationId, q.folder, q.paths);
                    setReview({ queue: q, set: queueSet(q.paths) });
                  }}
                >
                  Review &amp; send
                </button>
                <button type="button" onClick={() => watchQueue.take(q.destinationId, q.folder, q.paths)}>
                  Dismiss
                </button>
              </div>
            );
          })}
        </div>
      )}
      {review && (
        <FtpSendDialog set={review.set} destinationId={review.queue.destinationId} onClose={() => setReview(null)} />
      )}
    </>
  );
}
