// Steps of the window tests that work in Browse: the application opened on it,
// a folder opened there and its cards, and a photo copied through the
// destination picker.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { invoke, openAppWithEnvironment, readyWindow, waitFor } from "./harness.mjs";

export const photoCard = (browser, name) => browser.$(`.photo-card[data-path$="/${name}"]`);

// The application with the test home's user folder as HOME (environment adds
// to it), ready with its page storage emptied, on the Browse screen.
export async function openBrowseApp(home, { environment = [] } = {}) {
  const app = await openAppWithEnvironment(home.home, [["HOME", join(home.home, "user")], ...environment]);
  try {
    await readyWindow(app.browser, { clearStorage: true });
    await showBrowse(app.browser);
  } catch (err) {
    await app.close();
    throw err;
  }
  return app;
}

export async function showBrowse(browser) {
  await browser.execute(() => {
    window.location.hash = "#/browse";
  });
  await browser.$('[data-screen="Browse"]').waitForExist({ timeout: 10_000 });
}

// Opens folder in the Browse screen already shown, as the navigator does.
export function openFolder(browser, folder) {
  return browser.execute((folder) => {
    window.dispatchEvent(new CustomEvent("vyn:open-folder", { detail: folder }));
  }, folder);
}

export async function openInBrowse(browser, folder) {
  await showBrowse(browser);
  await openFolder(browser, folder);
}

export const waitForCards = (browser, count, timeout = 20_000) =>
  waitFor(`${count} cards`, async () => (await browser.$$(".photo-card")).length === count, timeout);

// Selects the photo's card and presses Ctrl+C on the keyboard: the menu's
// "Copy to Folder…" opens the destination picker.
export async function pressCopy(browser, name) {
  // Real key presses reach the window once it has the X focus.
  execFileSync("xdotool", ["mousemove", "700", "10", "click", "1"], { timeout: 5000 });
  await (await photoCard(browser, name)).click();
  // The page reports its selection to the menu after a short delay; report it
  // now so the key finds "Copy to Folder…" enabled.
  await invoke(browser, "menu_set_context", {
    ctx: { browse: true, folder_open: true, selection: 1, tabs: 1, surface_open: false, edit_rail_open: false },
  });
  execFileSync("xdotool", ["key", "ctrl+c"], { timeout: 5000 });
}

// Picks dest, a folder in the user's home, in the open destination picker and
// answers its confirm button once it offers to copy the one photo.
export async function pickDestination(browser, dest) {
  const home = await browser.$('.destination-picker [data-picker-path$="/user"] .chevron');
  await home.waitForExist({ timeout: 10_000 });
  await home.click();
  const row = await browser.$(`[data-picker-path="${dest}"]`);
  await row.waitForExist({ timeout: 10_000 });
  await row.click();
  const confirm = await browser.$('.destination-picker [data-role="confirm"]');
  await waitFor("the confirm button", async () => (await confirm.isEnabled()) && (await confirm.getText()) === "Copy 1 photo");
  return confirm;
}
