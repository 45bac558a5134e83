// Page start: a finished Tagwise run names its photos in their files without
// a visit to the workspace.
import { invoke } from "../../../core/invoke";
import { setPostDetectStamp } from "../../../runners/tagwiseQueue";
import { tagSync } from "./actions";
import type { Detection } from "./rules";
import type { JobPhoto } from "../model";

export function installWorkspaceStamp(): void {
  setPostDetectStamp(async (jobId) => {
    const [photos, dets] = await Promise.all([
      invoke<JobPhoto[]>("processing_list_photos", { jobId }),
      invoke<Detection[]>("processing_list_review_queue", { jobId, sources: null, engine: null }),
    ]);
    const result = await tagSync(
      { invoke, toast: () => "", writeThrough: null, managedNames: () => [] },
      photos ?? [],
      dets ?? [],
    );
    if (result.failed !== null) throw new Error(result.failed);
  });
}
