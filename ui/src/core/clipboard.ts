// Copying text: the web view's own clipboard first, the core second.
import { invoke } from "./invoke";
import { trace } from "./traceLog";

export async function copyText(text: string): Promise<boolean> {
  try {
    if (!globalThis.navigator?.clipboard)
      throw new Error("no clipboard in this web view");
    await globalThis.navigator.clipboard.writeText(text);
    return true;
  } catch (err) {
    trace("clipboard", `webview refused the copy: ${String(err)}`);
  }
  try {
    await invoke("clipboard_write_text", { text });
    return true;
  } catch (err) {
    trace("clipboard", `native copy failed: ${String(err)}`);
    return false;
  }
}
