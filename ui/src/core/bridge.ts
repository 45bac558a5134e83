// Channel to the native core. Requests go out through the WebKit script-message
// handler; the core answers by evaluating calls to the two globals installed below.

export type EventCallback = (payload: unknown) => void;
export type Unlisten = () => void;

interface NativeHandler {
  postMessage(message: unknown): void;
}

declare global {
  var webkit: { messageHandlers?: { lumora?: NativeHandler } } | undefined;
  var __lumora_reply: (id: number, ok: boolean, payload: unknown) => void;
  var __lumora_emit: (event: string, payload: unknown) => void;
  var __lumora_bridge: {
    invoke: typeof invoke;
    listen: typeof listen;
    localFileUrl: typeof localFileUrl;
  };
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<EventCallback>>();
let nextId = 1;

// Rejections carry the core's error text itself, since screens show it as it is.
export function invoke<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const handler = globalThis.webkit?.messageHandlers?.lumora;
  if (!handler) return Promise.reject("no native bridge");
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      handler.postMessage({ id, cmd: name, args });
    } catch (err) {
      pending.delete(id);
      reject(String(err));
    }
  });
}

export function listen(event: string, cb: EventCallback): Unlisten {
  // A wrapper per call keeps two registrations of one callback apart.
  const entry: EventCallback = (payload) => cb(payload);
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
}

globalThis.__lumora_reply = (id, ok, payload) => {
  const call = pending.get(id);
  // A late or repeated reply finds nothing to settle.
  if (!call) return;
  pending.delete(id);
  if (ok) call.resolve(payload);
  else call.reject(typeof payload === "string" ? payload : String(payload));
};

globalThis.__lumora_emit = (event, payload) => {
  const set = listeners.get(event);
  if (!set) return;
  // Copied first: a callback may unlisten while the event is being delivered.
  for (const cb of [...set]) {
    try {
      cb(payload);
    } catch (err) {
      console.error(`listener for "${event}" failed`, err);
    }
  }
};

// A URL of the shell's local-file scheme for an absolute path: every byte of its
// UTF-8 form outside the unreserved set and "/" is escaped. The shell serves only
// media files (images, video, audio, PDF) in the home folder, on drives and in the
// application's thumbnail and preview folders, for <img>, <video> and <audio>:
// the page policy lets no script fetch() them.
export function localFileUrl(path: string): string {
  return "lumora-file://localhost" + escapedPath(path);
}

// An absolute path as a URL path: every byte of its UTF-8 form outside the
// unreserved set and "/" escaped, so any name survives the round trip.
export function escapedPath(path: string): string {
  let out = "";
  for (const byte of new TextEncoder().encode(path)) {
    const c = String.fromCharCode(byte);
    out += /^[A-Za-z0-9\-._~/]$/.test(c)
      ? c
      : "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

// Dragging files out of the window: a DOM drag that carries them as
// text/uri-list, which the web view hands to the drop target (a file manager).
export function setFileDragData(data: DataTransfer, paths: string[]): void {
  const uris = paths.map((p) => localFileUrl(p).replace(/^lumora-file:\/\/localhost/, "file://"));
  data.setData("text/uri-list", uris.join("\r\n"));
  data.setData("text/plain", paths.join("\n"));
  data.effectAllowed = "copy";
}

// The end-to-end tests drive the real bridge through this handle.
globalThis.__lumora_bridge = { invoke, listen, localFileUrl };
