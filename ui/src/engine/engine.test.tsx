// @vitest-environment jsdom
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetThumbnails } from "../core/photoThumbs";
import { DiagnosticsScreen } from "../screens/diagnostics";
import { ProcessScreen } from "../screens/jobs/ProcessScreen";
import { countsOf, job, organization, photos } from "../screens/jobs/testFixtures";
import { SettingsScreen } from "../screens/settings";
import { ToastProvider } from "../services/toast/ToastProvider";
import { installFakeBridge } from "../test/fakeBridge";
import { engineGate, type EngineState, type EngineView } from "./engineState";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const MODELS = "/usr/share/lumora-local/models";
const MISSING = `Face models could not be loaded — model files not found — put them in ${MODELS}`;

const loaded: EngineState = {
  available: true,
  message: null,
  models_dir: MODELS,
  detector: { name: "vyn_face_det_v1", file: `${MODELS}/blazeface_tiles_v1.onnx` },
  recogniser: { name: "facedesc128_v1", file: `${MODELS}/facedesc128_v1.onnx`, model_version: "facedesc128_v1" },
  jersey: null,
  color_region: null,
  text_helper: "/usr/libexec/lumora-local/textsight",
};
const missing: EngineState = {
  available: false,
  message: MISSING,
  models_dir: MODELS,
  detector: null,
  recogniser: null,
  jersey: null,
  color_region: null,
  text_helper: null,
};

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  core = installFakeBridge();
  localStorage.clear();
  resetThumbnails();
  core.on("settings_list", () => []);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const text = () => host.textContent ?? "";

async function show(path: string, element: ReactElement, state?: unknown) {
  const router = createMemoryRouter([{ path, element }], { initialEntries: [{ pathname: path, state }] });
  act(() =>
    root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await settle();
}

function button(label: string): HTMLButtonElement {
  const b = [...host.querySelectorAll("button")].find((x) => x.textContent?.trim() === label);
  if (!b) throw new Error(`no button "${label}" in: ${text()}`);
  return b;
}

describe("the engine gate", () => {
  it.each<[string, EngineView, boolean, string | undefined]>([
    ["still checking", { status: "checking" }, false, undefined],
    ["state unreadable: the command says what is wrong", { status: "failed", error: "command not found" }, false, undefined],
    ["loaded", { status: "known", state: loaded }, false, undefined],
    ["missing", { status: "known", state: missing }, true, MISSING],
  ])("%s", (_what, view, blocked, reason) => expect(engineGate(view)).toEqual({ blocked, reason }));
});

describe("the engine's state", () => {
  it("names every loaded model file on Settings › Tagwise", async () => {
    core.on("processing_engine_status", () => loaded);
    await show("/settings", <SettingsScreen />, { tab: "matching" });
    expect(text()).toContain(`Face models loaded from ${MODELS}`);
    expect(text()).toContain(`vyn_face_det_v1 ${MODELS}/blazeface_tiles_v1.onnx`);
    expect(text()).toContain("facedesc128_v1 · model version facedesc128_v1");
    expect(text()).toContain("Not loaded — no jersey model pair in the models folder, so numbers are not read.");
    expect(text()).toContain("/usr/libexec/lumora-local/textsight");
  });

  it("says on Diagnostics why no models loaded and where they belong", async () => {
    core.on("processing_engine_status", () => missing);
    await show("/diagnostics", <DiagnosticsScreen />);
    const box = host.querySelector('[data-engine="missing"]');
    expect(box?.textContent).toContain(MISSING);
    expect(box?.textContent).toContain(`Put the model files in ${MODELS}, then restart the app.`);
    expect(host.querySelector('[data-engine="ready"]')).toBeNull();
  });

  it("says so when the state cannot be read", async () => {
    await show("/diagnostics", <DiagnosticsScreen />);
    expect(text()).toContain("Couldn't read the state of the face models: command processing_engine_status not found");
  });
});

describe("buttons that need the engine", () => {
  beforeEach(() => {
    localStorage.setItem("vyn-local.process.selected-job", "1");
    core.on("jobs_list", () => [job()]);
    core.on("organizations_list", () => [organization()]);
    core.on("subjects_list_by_org", () => []);
    core.on("templates_effective_for_job", () => ({ source: "app", set: { fields: [] } }));
    core.on("browse_thumbnail", () => {
      throw "no thumbnail";
    });
    const list = photos(["pending", "pending"]);
    core.on("processing_list_photos", () => list);
    core.on("processing_status_counts", () => countsOf(list));
    core.on("processing_list_photo_subjects", () => []);
  });

  it("keep Find faces off with the reason as its tooltip while the models are missing", async () => {
    core.on("processing_engine_status", () => missing);
    await show("/process", <ProcessScreen />);
    const find = button("Find faces (2)");
    expect(find.disabled).toBe(true);
    expect(find.title).toBe(MISSING);
  });

  it("leave Find faces on once the models loaded", async () => {
    core.on("processing_engine_status", () => loaded);
    await show("/process", <ProcessScreen />);
    const find = button("Find faces (2)");
    expect(find.disabled).toBe(false);
    expect(find.title).toBe("");
  });
});
