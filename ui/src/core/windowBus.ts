// The page-internal bus: DOM custom events on the window, all named "vyn:"
// followed by a kebab-case name. Screens talk to each other only through it.

export function raise(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function onWindowEvent<T = unknown>(
  name: string,
  handler: (detail: T) => void,
): () => void {
  const listener = (e: Event) => handler((e as CustomEvent<T>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
