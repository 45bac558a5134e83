// Page start: the browse screen's caption writer is the write-through from tags.
import { invoke } from "../core/bridge";
import { setBrowseHooks } from "../screens/browse/browseHooks";
import { writeCaptionsFromTags } from "./captionWriter";

export function installCaptionWriter(): void {
  setBrowseHooks({
    writeCaptions: async (paths, names) => {
      const answer = await writeCaptionsFromTags(invoke, paths, names);
      return { written: answer.photosWritten, skipped: answer.photosSkipped };
    },
  });
}
