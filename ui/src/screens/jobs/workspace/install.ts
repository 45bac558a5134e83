// Page start: a finished Tagwise run names its photos in their files without
// a visit to the workspace.
import { invoke } from "../../../core/invoke";
import type { Invoke } from "../../../runners/env";
import { setPostDetectStamp } from "../../../runners/tagwiseQueue";
import { tagSync } from "../../../jobs/workspace/actions";
import type { Detection } from "../../../jobs/workspace/rules";
import type { JobPhoto } from "../../../jobs/model";

// Decided faces become the photos' tags, then the job's names go into the files.
export function postDetectStamp(call: Invoke) {
  return async (jobId: number): Promise<void> => {
    const [photos, dets] = await Promise.all([
      call<JobPhoto[]>("processing_list_photos", { jobId }),
      call<Detection[]>("processing_list_review_queue", { jobId, sources: null, engine: null }),
    ]);
    const result = await tagSync(
      { invoke: call, toast: () => "", writeThrough: null, managedNames: () => [] },
      photos ?? [],
      dets ?? [],
    );
    if (result.failed !== null) throw new Error(result.failed);
    if (result.handled.length > 0) await call("processing_embed_job", { jobId });
  };
}

export function installWorkspaceStamp(): void {
  setPostDetectStamp(postDetectStamp(invoke));
}
