// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { helpFindRegistered } from "../../core/surfaces";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { TemplateSetEditor } from "../../templates/TemplateSetEditor";
import { builtInTemplateSet } from "../../templates/templateSet";
import { HelpScreen } from "../help";
import { SettingsScreen } from ".";
import { loadDefaultXmpTemplate } from "../../metadata/defaultXmpTemplate";
import { tabFromState } from "./tabs";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

type Answer = (cmd: string, args: Record<string, unknown>) => unknown;
let answer: Answer;
let posted: { cmd: string; args: Record<string, unknown> }[];
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  posted = [];
  answer = () => null;
  globalThis.webkit = {
    messageHandlers: {
      lumora: {
        postMessage: (m: { id: number; cmd: string; args: Record<string, unknown> }) => {
          posted.push(m);
          let ok = true;
          let value: unknown;
          try {
            value = answer(m.cmd, m.args);
          } catch (err) {
            ok = false;
            value = String(err);
          }
          queueMicrotask(() => globalThis.__lumora_reply(m.id, ok, value));
        },
      },
    },
  };
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function show(entry: { pathname: string; hash?: string; state?: unknown }) {
  const router = createMemoryRouter(
    [
      { path: "/settings", element: <SettingsScreen /> },
      { path: "/help", element: <HelpScreen /> },
      { path: "/browse", element: <p>Browse</p> },
      { path: "/metadata", element: <p>Metadata</p> },
    ],
    { initialEntries: [entry] },
  );
  act(() =>
    root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await settle();
  return router;
}

const text = () => host.textContent ?? "";
const button = (label: string) => {
  const b = [...host.querySelectorAll("button")].find((x) => x.textContent?.trim() === label);
  if (!b) throw new Error(`no button "${label}"`);
  return b;
};

describe("Settings", () => {
  it.each([
    [{ tab: "delivery" }, "delivery"],
    [{ tab: "nope" }, "appearance"],
    [null, "appearance"],
  ])("state %j opens %s", (state, tab) => expect(tabFromState(state)).toBe(tab));

  it("opens the tab named in the navigation state, and closes to Browse on Escape", async () => {
    const router = await show({ pathname: "/settings", state: { tab: "delivery" } });
    expect(host.querySelector(".vyn-settings-content")?.getAttribute("data-tab")).toBe("delivery");
    expect(text()).toContain("FTP destinations");
    expect(text()).toContain("Delivery log");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(router.state.location.pathname).toBe("/browse");
  });

  it("opens Browse & Preview on its cards, with no word of settings still to come", async () => {
    await show({ pathname: "/settings", state: { tab: "browse" } });
    expect(host.querySelector(".vyn-settings-content")?.getAttribute("data-tab")).toBe("browse");
    expect(host.querySelector("[data-pending-tab]")).toBeNull();
    expect(text()).not.toContain("not available in this build yet");
  });

  it("shows the version and database path from the shell on About", async () => {
    answer = (cmd) =>
      cmd === "plugin:app.version" ? "0.4.1" : cmd === "plugin:path.data_dir" ? "/home/u/.local/share/com.lumora.local" : null;
    await show({ pathname: "/settings", state: { tab: "about" } });
    expect(text()).toContain("Version 0.4.1");
    expect(text()).toContain("Database: /home/u/.local/share/com.lumora.local/lumora-local.db");
  });

  it("keeps … on About when the shell cannot answer", async () => {
    answer = (cmd) => {
      throw `command ${cmd} not found`;
    };
    await show({ pathname: "/settings", state: { tab: "about" } });
    expect(text()).toContain("Version …");
    expect(text()).toContain("Database: …");
  });

  it("seeds the default XMP template from the person default fields", async () => {
    const stored: Record<string, string | null> = {
      iptc_default_template: "not json",
      iptc_person_default_fields: '["persons", 3, "headline"]',
    };
    answer = (cmd, args) => {
      if (cmd === "settings_set") stored[args.key as string] = args.value as string;
      return cmd === "settings_get" ? (stored[args.key as string] ?? null) : null;
    };
    const { invoke } = await import("../../core/invoke");
    expect(await loadDefaultXmpTemplate(invoke)).toEqual({
      persons: "{person_name}",
      headline: "{person_name}",
    });
    expect(JSON.parse(stored.iptc_default_template!)).toEqual({
      persons: "{person_name}",
      headline: "{person_name}",
    });
    stored.iptc_default_template = '{"title":"  ","city":"{team}"}';
    expect(await loadDefaultXmpTemplate(invoke)).toEqual({ city: "{team}" });
  });
});

describe("Help", () => {
  it("shows the guide of the fragment, registers its find handler, and goes to the shortcut filter", async () => {
    const router = await show({ pathname: "/help", hash: "#ingest" });
    expect(host.querySelector("article")?.getAttribute("data-guide")).toBe("ingest");
    expect(helpFindRegistered()).toBe(true);
    act(() => void window.dispatchEvent(new CustomEvent("vyn:help-find")));
    await settle();
    expect(router.state.location.hash).toBe("#shortcuts");
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Filter shortcuts");
    expect(text()).toContain("Try again");
  });

  it("shows the overview for a fragment that names no guide", async () => {
    await show({ pathname: "/help", hash: "#nothing-here" });
    expect(host.querySelector("article")?.getAttribute("data-guide")).toBe("overview");
  });
});

describe("the template editor", () => {
  it("inherits, customises, and reports validation issues instead of saving", async () => {
    answer = (cmd) => {
      if (cmd === "templates_effective_for_job") return { source: "app_default", set: builtInTemplateSet() };
      if (cmd === "templates_get_job") return null;
      if (cmd === "templates_validate")
        return {
          ok: false,
          issues: [{ field_target: "UserComment", kind: "unknown_token", detail: "`{bogus}` is not a recognized token" }],
        };
      return null;
    };
    act(() =>
      root.render(
        <ToastProvider>
          <TemplateSetEditor scope={{ kind: "job", id: 4 }} />
        </ToastProvider>,
      ),
    );
    expect(text()).toContain("Loading templates…");
    await settle();
    expect(text()).toContain("Inheriting from org / app default");
    expect(button("Save templates").disabled).toBe(true);
    act(() => button("Customize for this job").click());
    expect(button("Save templates").disabled).toBe(false);
    expect(text()).toContain("Tamsin Okoro, Riverdale Wolves, Riverdale University");
    await act(async () => button("Save templates").click());
    await settle();
    expect(text()).toContain("`{bogus}` is not a recognized token");
    expect(posted.map((p) => p.cmd)).not.toContain("templates_set_job");
  });
});
