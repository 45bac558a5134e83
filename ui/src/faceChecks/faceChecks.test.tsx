// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { subject } from "../screens/people/testFixtures";
import { reviewPanels, setReviewPanels } from "../screens/people/reviewPanels";
import { ToastProvider } from "../services/toast/ToastProvider";
import { ToastView } from "../services/toast/ToastView";
import { installFakeBridge } from "../test/fakeBridge";
import { TopCandidatesButton } from "./TopCandidates";
import { installFaceChecks } from "./install";
import { SubjectDiagnoseDialog } from "./SubjectDiagnoseDialog";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  core = installFakeBridge();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
  setReviewPanels(null);
});

const settle = async (rounds = 4) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};

function render(node: React.ReactNode) {
  act(() =>
    root.render(
      <ToastProvider>
        {node}
        <ToastView />
      </ToastProvider>,
    ),
  );
}

const row = (over: Record<string, unknown>) => ({
  embedding_id: 1,
  source_image_path: "/heads/ann.jpg",
  status: "matched",
  self_match_score: 1,
  redetect_quality: 0.987,
  error_message: null,
  ...over,
});

describe("SubjectDiagnoseDialog", () => {
  const ann = subject(7, "Ann Lee");

  it.each([
    [0.95, "95.0%", "vyn-tone-success", "Pipeline is healthy."],
    [0.8, "80.0%", "vyn-tone-warning", "Scores are lower than expected for self-match."],
    [0.749, "74.9%", "vyn-tone-danger", "Self-match score is at noise-floor levels."],
  ])("colours an average of %s by its band", async (avg, shown, tone, verdict) => {
    core.on("processing_diagnose_subject", () => ({
      subject_id: 7,
      embedding_count: 1,
      avg_self_match: avg,
      rows: [row({ self_match_score: avg })],
    }));
    render(<SubjectDiagnoseDialog subject={ann} onClose={() => {}} />);
    expect(document.body.textContent).toContain("Running diagnostic…");
    await settle();
    const average = document.querySelector('[data-testid="diagnose-average"]')!;
    expect(average.textContent).toBe(shown);
    expect(average.className).toBe(tone);
    expect(document.querySelector('[data-testid="diagnose-verdict"]')!.textContent).toContain(verdict);
    expect(document.body.textContent).toContain("1 embedding for this subject");
    expect(core.named("processing_diagnose_subject")).toEqual([{ subjectId: 7 }]);
  });

  it("lists each reference with its badge, message and figures", async () => {
    core.on("browse_thumbnail", ({ filePath }) => `/cache/thumbs/${String(filePath).split("/").pop()}.jpg`);
    core.on("processing_diagnose_subject", () => ({
      subject_id: 7,
      embedding_count: 3,
      avg_self_match: null,
      rows: [
        row({ source_image_path: "/heads/ann.tif", status: "error", self_match_score: null, redetect_quality: null, error_message: "re-detect failed: x" }),
        row({ embedding_id: 2, source_image_path: null, status: "missing_path", self_match_score: null, redetect_quality: null, error_message: "No source_image_path stored" }),
        row({ embedding_id: 3, source_image_path: "/heads/ann.jpg", self_match_score: 0.9876 }),
      ],
    }));
    render(<SubjectDiagnoseDialog subject={ann} onClose={() => {}} />);
    await settle();
    expect(document.body.textContent).toContain("Diagnose — Ann Lee");
    expect(document.querySelector('[data-testid="diagnose-average"]')!.textContent).toBe("—");
    expect(document.querySelector('[data-testid="diagnose-verdict"]')).toBeNull();
    expect(document.body.textContent).toContain("3 embeddings for this subject");
    const rows = [...document.querySelectorAll(".vyn-diagnose-table tbody tr")];
    const cells = rows.map((r) => [...r.querySelectorAll("td")].slice(1).map((td) => td.textContent));
    expect(cells).toEqual([
      ["ann.tif", "errorre-detect failed: x", "—", "—"],
      ["—", "missing_pathNo source_image_path stored", "—", "—"],
      ["ann.jpg", "matched", "98.8%", "0.99"],
    ]);
    const badges = rows.map((r) => r.querySelector(".vyn-status-badge")!.className);
    expect(badges).toEqual([
      "vyn-status-badge vyn-badge-danger",
      "vyn-status-badge vyn-badge-warning",
      "vyn-status-badge vyn-badge-success",
    ]);
    const pictures = rows.map((r) => r.querySelector("img")?.getAttribute("src") ?? null);
    expect(pictures).toEqual([
      "lumora-file://localhost/cache/thumbs/ann.tif.jpg",
      null,
      "lumora-file://localhost/heads/ann.jpg",
    ]);
    expect(core.named("browse_thumbnail")).toEqual([{ filePath: "/heads/ann.tif" }]);
  });

  it("says when the check failed", async () => {
    core.on("processing_diagnose_subject", () => {
      throw "database is locked";
    });
    render(<SubjectDiagnoseDialog subject={ann} onClose={() => {}} />);
    await settle();
    expect(document.body.textContent).toContain("Diagnose failed: database is locked");
  });

  it("is installed in the people screens' slot and keeps the others", () => {
    const before = reviewPanels().SubjectReferencePanel;
    installFaceChecks();
    expect(reviewPanels().SubjectDiagnoseDialog).toBe(SubjectDiagnoseDialog);
    expect(reviewPanels().SubjectReferencePanel).toBe(before);
  });
});

describe("TopCandidatesButton", () => {
  it("shows the candidates with the original pick marked", async () => {
    let answer: (v: unknown) => void = () => {};
    core.on("processing_inspect_detection", () => new Promise((r) => (answer = r)));
    render(<TopCandidatesButton detectionId={42} />);
    act(() => (document.querySelector("button") as HTMLButtonElement).click());
    await settle();
    expect(document.body.textContent).toContain("Scoring against full roster…");
    await act(async () =>
      answer({
        detection_id: 42,
        original_match_subject_id: 5,
        original_match_score: 0.41,
        candidates: [
          { rank: 1, subject_id: 9, subject_external_id: "P9", subject_display_name: "Bo", embedding_id: 3, score: 0.5234, is_staff: false, is_original_match: false },
          { rank: 2, subject_id: 5, subject_external_id: "P5", subject_display_name: "Ann", embedding_id: 8, score: 0.41, is_staff: false, is_original_match: true },
          { rank: 3, subject_id: 6, subject_external_id: "—", subject_display_name: "(deleted)", embedding_id: 2, score: null, is_staff: false, is_original_match: false },
        ],
      }),
    );
    await settle();
    expect(core.named("processing_inspect_detection")).toEqual([{ detectionId: 42, topK: 10 }]);
    // One sentence: the heading, then the note in lower case after the dash.
    expect(document.querySelector("caption")!.textContent).toMatch(
      /^Top 10 candidates for detection #42 — if the actual person isn't in this list, the model genuinely can't see them\. If they're/,
    );
    const cells = [...document.querySelectorAll(".vyn-inspect-table tbody tr")].map((r) =>
      [...r.querySelectorAll("td")].map((td) => td.textContent),
    );
    expect(cells).toEqual([
      ["1", "Bo", "P9", "52.3%"],
      ["2", "Annoriginal pick", "P5", "41.0%"],
      ["3", "(deleted)", "—", "—"],
    ]);
    expect(document.body.textContent).toContain("the model genuinely can't see them");
    expect(document.body.textContent).not.toContain("Scoring against full roster…");
  });

  it("reports a failure as a toast", async () => {
    core.on("processing_inspect_detection", () => {
      throw "embedding BLOB is 2047 bytes, expected 2048";
    });
    render(<TopCandidatesButton detectionId={3} />);
    act(() => (document.querySelector("button") as HTMLButtonElement).click());
    await settle();
    expect(document.body.textContent).toContain("Inspect failed: embedding BLOB is 2047 bytes, expected 2048");
  });
});
