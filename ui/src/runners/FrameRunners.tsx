// The page-wide runners, outermost first, so their work outlives the screen
// that started it.
import type { ReactNode } from "react";
import { CatalogIngestProvider } from "./CatalogIngestProvider";
import { MemoTranscribeProvider } from "./MemoTranscribeProvider";
import { TagwiseRunsProvider } from "./TagwiseRunsProvider";

export function FrameRunners({ children }: { children: ReactNode }) {
  return (
    <TagwiseRunsProvider>
      <MemoTranscribeProvider>
        <CatalogIngestProvider>{children}</CatalogIngestProvider>
      </MemoTranscribeProvider>
    </TagwiseRunsProvider>
  );
}
