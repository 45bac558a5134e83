// Local storage that never throws: quota and privacy errors fall back to defaults.
// Every key of the front end begins with "vyn-local." followed by area and name.

export function storageGet(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // defaults apply
  }
}

export function storageRemove(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // defaults apply
  }
}

export function storageGetJson<T>(key: string): T | null {
  const text = storageGet(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}
