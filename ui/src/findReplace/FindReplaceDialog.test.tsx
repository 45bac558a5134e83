// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it } from "vitest";
import { activityLog } from "../services/activity/activityLog";
import { ToastProvider } from "../services/toast/ToastProvider";
import { installFakeBridge } from "../test/fakeBridge";
import { file } from "../rename/testFixtures";
import { FindReplaceDialog } from "./FindReplaceDialog";
import { STATE_KEY } from "./findReplace";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  core = installFakeBridge();
  activityLog.clear();
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === text);

const photos = [file("/s/A.JPG"), file("/s/B.JPG")];
const values: Record<string, string> = { "/s/A.JPG": "Cal Poly", "/s/B.JPG": "Calvin" };

function open(events: string[]) {
  act(() =>
    root.render(
      <ToastProvider>
        <FindReplaceDialog
          selection={photos}
          folder={[...photos, file("/s/C.JPG")]}
          expandPaths={(p) => p}
          onClose={() => events.push("closed")}
          onDone={() => events.push("done")}
        />
      </ToastProvider>,
    ),
  );
}

it("counts matches live and names a find with none", async () => {
  localStorage.setItem(STATE_KEY, JSON.stringify({ find: "Cal", wholeWords: true, scopeIds: ["description"] }));
  core.on("metadata_read_for_photos", (a) =>
    (a.filePaths as string[]).map((p) => ({ file_path: p, tags: { "XMP-dc:Description": values[p] } })),
  );
  open([]);
  await settle();
  expect(document.body.textContent).toContain("Selection (2)");
  expect(button("Replace (1)")).toBeTruthy();
  const find = document.querySelector<HTMLInputElement>("input")!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(find, "Stanford");
    find.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await settle();
  expect(document.body.textContent).toContain('No matches for "Stanford" in the scoped fields.');
  // Typing recounts without reading again.
  expect(core.named("metadata_read_for_photos")).toHaveLength(1);
  expect(JSON.parse(localStorage.getItem(STATE_KEY)!).find).toBe("Stanford");
});

it("a stop during the metadata step leaves the dialog open", async () => {
  localStorage.setItem(STATE_KEY, JSON.stringify({ find: "Cal", scopeIds: ["description", "filename"] }));
  core.on("metadata_read_for_photos", (a) =>
    (a.filePaths as string[]).map((p) => ({ file_path: p, tags: { "XMP-dc:Description": values[p] } })),
  );
  let release: () => void = () => {};
  core.on(
    "metadata_apply",
    (a) =>
      new Promise((resolve) => {
        release = () => resolve([{ file_path: (a.filePaths as string[])[0], ok: true }]);
      }),
  );
  const events: string[] = [];
  open(events);
  await settle();
  act(() => button("Replace (2)")!.click());
  await settle();
  expect(document.body.textContent).toContain("Replacing… 1/2");
  act(() => button("Stop")!.click());
  // The dialog cannot be closed while it runs.
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  release();
  await settle();
  expect(core.named("metadata_apply")).toHaveLength(1);
  expect(core.named("files_rename_batch")).toEqual([]);
  expect(activityLog.view().entries.map((e) => e.message)).toEqual([
    "Stopped — Replaced in 1 photo · renamed 0 files",
  ]);
  expect(events).toEqual(["done"]);
  expect(document.querySelector("[role=dialog]")!.getAttribute("aria-label")).toBe(
    "Find & replace in metadata",
  );
});
