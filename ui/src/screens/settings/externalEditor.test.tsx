// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { button, click, startPage, text, toasts, type Page } from "../../review/testHarness";
import { ExternalEditorCard } from "./ExternalEditorCard";
import { desktopIdOf, editorDisplayName, storedEditor } from "./externalEditor";

let page: Page;
let stored: string | null;
beforeEach(() => {
  page = startPage();
  stored = null;
  page.core.on("settings_get", () => stored);
  page.core.on("settings_set", (args) => {
    stored = args.value as string;
    return null;
  });
});
afterEach(() => page.unmount());

const saved = () => page.core.named("settings_set");

describe("Edit in another app", () => {
  it.each([
    ["/usr/share/applications/org.gnome.Darktable.desktop", "org.gnome.Darktable"],
    ["/opt/editor/bin/editor", "editor"],
    ["/home/u/apps/my.desktop.tool", "my.desktop.tool"],
  ])("names %s as %s", (path, name) => expect(editorDisplayName(path)).toBe(name));

  it.each([
    ["/usr/share/applications/org.gnome.Darktable.desktop", "org.gnome.Darktable.desktop"],
    ["/home/u/.local/share/applications/kde4/okular.desktop", "kde4-okular.desktop"],
    ["/var/lib/flatpak/exports/share/applications/org.gimp.GIMP.desktop", "org.gimp.GIMP.desktop"],
    ["/home/u/Desktop/editor.desktop", "/home/u/Desktop/editor.desktop"],
    ["/opt/editor/bin/editor", "/opt/editor/bin/editor"],
  ])("keeps %s as %s", (path, id) => expect(desktopIdOf(path)).toBe(id));

  it.each([[null], [""], ["  \t "]])("counts %j as not set", (value) => expect(storedEditor(value)).toBeNull());

  it("shows Not set, stores the chosen application and clears it", async () => {
    page.core.on("plugin:dialog.open", () => "/usr/share/applications/editor.desktop");
    await page.render(<ExternalEditorCard />);
    expect(text()).toContain("Not set");
    expect(text()).toContain("Ctrl+E");
    await click(button("Choose…"));
    expect(page.core.named("plugin:dialog.open")).toEqual([
      {
        title: "Choose the app that opens photos",
        defaultPath: "/usr/share/applications",
        multiple: false,
        filters: [
          { name: "Applications", extensions: ["desktop"] },
          { name: "All files", extensions: ["*"] },
        ],
      },
    ]);
    expect(saved()).toEqual([{ key: "external_raw_editor", value: "editor.desktop" }]);
    expect(text()).toContain("editor");
    expect(text()).not.toContain("Not set");
    await click(button("Clear"));
    expect(saved()[1]).toEqual({ key: "external_raw_editor", value: "" });
    expect(text()).toContain("Not set");
  });

  it("shows the stored application and leaves it when the picker is cancelled", async () => {
    stored = "/opt/editor/bin/editor";
    page.core.on("plugin:dialog.open", () => null);
    await page.render(<ExternalEditorCard />);
    expect(text()).toContain("editor");
    expect(text()).not.toContain("Not set");
    await click(button("Choose…"));
    expect(saved()).toEqual([]);
  });

  it("reports a failed save and a picker that cannot open", async () => {
    page.core.on("plugin:dialog.open", () => "/opt/x/editor");
    page.core.on("settings_set", () => {
      throw "database is locked";
    });
    await page.render(<ExternalEditorCard />);
    await click(button("Choose…"));
    expect(toasts()).toContainEqual(["Save failed: database is locked", "error"]);
    expect(text()).toContain("Not set");
    page.core.on("plugin:dialog.open", () => {
      throw "no display";
    });
    await click(button("Choose…"));
    expect(toasts()).toContainEqual(["Couldn't open the picker: no display", "error"]);
  });
});
