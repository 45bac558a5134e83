import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeCore, flush, type FakeCore } from "../test/fakeCore";
import { destination } from "../test/ftpDestination";
import { createWatchQueue, SETTLE_MS } from "./watchQueue";

let core: FakeCore;
let files: Map<string, number>;
let clock: number;

const listing = () => [...files].map(([file_path, file_size]) => ({ file_path, file_size }));

beforeEach(() => {
  vi.useFakeTimers();
  clock = 0;
  core = createFakeCore();
  files = new Map([["/watch/old.jpg", 10]]);
  core.on("ftp_destinations_list", () => [
    destination({ id: 1, name: "Wire", watch_folder: " /watch " }),
    destination({ id: 2, name: "Idle", watch_folder: "  " }),
  ]);
  core.on("browse_list_photos", (a) => (a.folder === "/watch" ? listing() : []));
  core.on("dir_watch_subscribe", () => null);
  core.on("dir_watch_unsubscribe", () => null);
});
afterEach(() => vi.useRealTimers());

async function advance(ms: number): Promise<void> {
  clock += ms;
  await vi.advanceTimersByTimeAsync(ms);
  await flush();
}

function started() {
  const q = createWatchQueue({ invoke: core.invoke, listen: core.listen, now: () => clock });
  return q;
}

describe("the watched-folder queue", () => {
  it("queues a new file only after two listings 1,200 ms apart see one size", async () => {
    const q = started();
    await q.start();
    expect(core.named("dir_watch_subscribe")).toEqual([{ path: "/watch" }]);
    files.set("/watch/new.jpg", 100);
    core.emit("dir-changed", { path: "/watch" });
    await flush();
    expect(q.queues()).toEqual([]);
    // Still growing at the next look.
    files.set("/watch/new.jpg", 200);
    await advance(SETTLE_MS);
    expect(q.queues()).toEqual([]);
    // Another change soon after sees the same size, but not 1,200 ms after it was noted.
    await advance(300);
    core.emit("dir-changed", { path: "/watch/" });
    await flush();
    expect(q.queues()).toEqual([]);
    await advance(SETTLE_MS);
    expect(q.queues()).toEqual([
      { destinationId: 1, destinationName: "Wire", folder: "/watch", paths: ["/watch/new.jpg"] },
    ]);
    // Settled files are not offered twice, and looking stops once nothing is pending.
    const lists = core.named("browse_list_photos").length;
    core.emit("dir-changed", { path: "/watch" });
    await advance(SETTLE_MS * 3);
    expect(q.queues()[0].paths).toEqual(["/watch/new.jpg"]);
    expect(core.named("browse_list_photos").length).toBe(lists + 1);
  });

  it("never offers files that were there when watching began, nor other folders' changes", async () => {
    const q = started();
    await q.start();
    core.emit("dir-changed", { path: "/elsewhere" });
    core.emit("dir-changed", { path: "/watch" });
    await advance(SETTLE_MS * 2);
    expect(q.queues()).toEqual([]);
  });

  it("takes reviewed or dismissed files off the queue and stops watching", async () => {
    const q = started();
    await q.start();
    files.set("/watch/a.jpg", 5);
    files.set("/watch/b.nef", 9);
    core.emit("dir-changed", { path: "/watch" });
    await flush();
    await advance(SETTLE_MS);
    expect(q.queues()[0].paths).toEqual(["/watch/a.jpg", "/watch/b.nef"]);
    q.take(1, "/watch", ["/watch/a.jpg"]);
    expect(q.queues()[0].paths).toEqual(["/watch/b.nef"]);
    q.take(1, "/watch", ["/watch/b.nef"]);
    expect(q.queues()).toEqual([]);
    q.stop();
    expect(core.named("dir_watch_unsubscribe")).toEqual([{ path: "/watch" }]);
    files.set("/watch/c.jpg", 1);
    core.emit("dir-changed", { path: "/watch" });
    await advance(SETTLE_MS * 2);
    expect(q.queues()).toEqual([]);
  });

  it("gives back only the subscriptions it took when stopped while starting", async () => {
    const q = started();
    const lists = core.hold("browse_list_photos");
    const starting = q.start();
    await flush();
    expect(lists).toHaveLength(1);
    q.stop();
    lists[0].resolve(listing());
    await starting;
    expect(core.named("dir_watch_subscribe")).toEqual([]);
    expect(core.named("dir_watch_unsubscribe")).toEqual([]);
  });
});
