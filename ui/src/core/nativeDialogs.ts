// The window shell's file and message dialogs.
import { invoke } from "./invoke";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export function saveDialog(options: {
  title: string;
  defaultPath?: string;
  filters?: FileFilter[];
}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog.save", { ...options });
}

export function openFileDialog(options: {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  filters?: FileFilter[];
}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog.open", { ...options });
}

// One folder; null when the picker was cancelled.
export async function openFolderDialog(options: { title?: string; defaultPath?: string } = {}): Promise<string | null> {
  const picked = await invoke<string | string[] | null>("plugin:dialog.open", {
    ...options,
    directory: true,
    multiple: false,
  });
  return Array.isArray(picked) ? (picked[0] ?? null) : picked;
}

// The system's yes/no question; a failed dialog counts as no.
export async function confirmDialog(message: string): Promise<boolean> {
  try {
    return (await invoke<boolean>("plugin:dialog.confirm", { message, kind: "warning" })) === true;
  } catch {
    return false;
  }
}
