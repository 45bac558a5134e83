import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "./bridge";

interface Posted {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

let posted: Posted[];

function installHandler(postMessage: (message: Posted) => void) {
  globalThis.webkit = { messageHandlers: { lumora: { postMessage } } };
}

beforeEach(() => {
  posted = [];
  installHandler((message) => posted.push(message));
});

afterEach(() => {
  delete globalThis.webkit;
  vi.restoreAllMocks();
});

describe("invoke", () => {
  it("rejects without a native message handler", async () => {
    for (const webkit of [undefined, {}, { messageHandlers: {} }]) {
      globalThis.webkit = webkit;
      await expect(invoke("catalog_list")).rejects.toBe("no native bridge");
    }
  });

  it("posts the command and settles each promise by its own id, once", async () => {
    const first = invoke("catalog_list", { folder: "/media/ana/NIKON D850" });
    const second = invoke("roster_load");
    expect(posted).toHaveLength(2);
    expect(posted[0]).toMatchObject({
      cmd: "catalog_list",
      args: { folder: "/media/ana/NIKON D850" },
    });
    expect(posted[1]).toMatchObject({ cmd: "roster_load", args: {} });
    expect(posted[0].id).not.toBe(posted[1].id);

    // Out of order, as the core answers whichever command finishes first.
    globalThis.__lumora_reply(posted[1].id, true, ["roster"]);
    globalThis.__lumora_reply(posted[0].id, true, { count: 3 });
    await expect(second).resolves.toEqual(["roster"]);
    await expect(first).resolves.toEqual({ count: 3 });

    // Repeated and unknown ids change nothing (and raise no unhandled rejection).
    globalThis.__lumora_reply(posted[0].id, false, "late");
    globalThis.__lumora_reply(999_999, true, null);
    await expect(first).resolves.toEqual({ count: 3 });
  });

  it.each([
    ["a text", "Folder not found", "Folder not found"],
    ["an empty text", "", ""],
    ["a non-text payload", 42, "42"],
  ])(
    "rejects an error reply carrying %s with that text",
    async (_, payload, text) => {
      const call = invoke("ftp_connect", { host: "127.0.0.1" });
      globalThis.__lumora_reply(posted[0].id, false, payload);
      await expect(call).rejects.toBe(text);
    },
  );

  it("rejects when the handler refuses the message", async () => {
    installHandler(() => {
      throw new Error("DataCloneError");
    });
    const call = invoke("catalog_list");
    await expect(call).rejects.toBe("Error: DataCloneError");
  });
});

describe("listen", () => {
  it("dispatches to the listeners of that event until they unlisten", () => {
    const a1 = vi.fn();
    const a2 = vi.fn();
    const b = vi.fn();
    const unA1 = listen("ingest-progress", a1);
    listen("ingest-progress", a2);
    listen("ftp-status", b);

    globalThis.__lumora_emit("ingest-progress", { done: 1 });
    expect(a1).toHaveBeenCalledWith({ done: 1 });
    expect(a2).toHaveBeenCalledWith({ done: 1 });
    expect(b).not.toHaveBeenCalled();

    unA1();
    unA1();
    globalThis.__lumora_emit("ingest-progress", { done: 2 });
    expect(a1).toHaveBeenCalledTimes(1);
    expect(a2).toHaveBeenCalledTimes(2);
    expect(a2).toHaveBeenLastCalledWith({ done: 2 });

    expect(() =>
      globalThis.__lumora_emit("nobody-listens", null),
    ).not.toThrow();
  });

  it("keeps two registrations of one callback apart", () => {
    const cb = vi.fn();
    const off = listen("volume-mounted", cb);
    const offAgain = listen("volume-mounted", cb);
    globalThis.__lumora_emit("volume-mounted", "x");
    expect(cb).toHaveBeenCalledTimes(2);

    off();
    globalThis.__lumora_emit("volume-mounted", "y");
    expect(cb).toHaveBeenCalledTimes(3);
    offAgain();
    globalThis.__lumora_emit("volume-mounted", "z");
    expect(cb).toHaveBeenCalledTimes(3);
  });

  it("delivers to the rest when one listener throws or unlistens mid-dispatch", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const later = vi.fn();
    const offSelf = listen("job-done", () => offSelf());
    listen("job-done", () => {
      throw new Error("broken screen");
    });
    const offLater = listen("job-done", later);

    globalThis.__lumora_emit("job-done", 7);
    expect(later).toHaveBeenCalledWith(7);
    expect(error).toHaveBeenCalledOnce();
    offLater();
  });
});
