import { beforeEach, describe, expect, it } from "vitest";
import { createFakeCore, type FakeCore } from "../../test/fakeCore";
import { createCardWatcher } from "./cardWatcher";
import { setIngestCardRegistry, setTransferStatusForget } from "./ingestHooks";

let core: FakeCore;
let volumes: string[];
let mounts: string[] | "fail";
let raised: [string, unknown][];
let left: string[][];
let forgotten: string[][];

beforeEach(() => {
  core = createFakeCore();
  volumes = ["/media/u/CARD_A"];
  mounts = ["/media/u/CARD_A", "/mnt/work"];
  raised = [];
  left = [];
  forgotten = [];
  core.on("browse_list_volumes", () => volumes.map((path) => ({ name: path, path })));
  core.on("browse_mount_points", () => (mounts === "fail" ? Promise.reject("no") : mounts));
  setIngestCardRegistry({ cardsLeft: (p) => void left.push(p) });
  setTransferStatusForget((p) => void forgotten.push(p));
});

async function watcher() {
  const w = createCardWatcher(core.invoke, (name, detail) => void raised.push([name, detail]));
  await w.round();
  return w;
}
const names = () => raised.map(([n]) => n);

describe("the card-insert watcher", () => {
  it("remembers the first round and only reports the volumes", async () => {
    await watcher();
    expect(raised).toEqual([
      ["vyn:volumes-changed", [{ name: "/media/u/CARD_A", path: "/media/u/CARD_A" }]],
    ]);
  });

  it("opens an ingest for a new card", async () => {
    const w = await watcher();
    raised = [];
    volumes = ["/media/u/CARD_A", "/media/u/CARD_B"];
    mounts = ["/media/u/CARD_A", "/media/u/CARD_B", "/mnt/work"];
    await w.round();
    expect(names()).toEqual(["vyn:volumes-changed", "vyn:mounts-changed", "vyn:ingest-open"]);
    expect(raised[1][1]).toEqual({ added: ["/media/u/CARD_B"] });
    expect(raised[2][1]).toEqual({ source: "/media/u/CARD_B" });
    expect(left).toEqual([[]]);
    expect(forgotten).toEqual([["/media/u/CARD_B"]]);
  });

  it("tells the card registry which cards left", async () => {
    const w = await watcher();
    raised = [];
    volumes = [];
    mounts = ["/mnt/work"];
    await w.round();
    expect(left).toEqual([["/media/u/CARD_A"]]);
    expect(raised).toEqual([
      ["vyn:volumes-changed", []],
      ["vyn:mounts-changed", { added: [] }],
    ]);
  });

  it("reports a new mounted drive without opening an ingest", async () => {
    const w = await watcher();
    raised = [];
    mounts = ["/media/u/CARD_A", "/media/u/Backup", "/mnt/work"];
    await w.round();
    expect(raised).toEqual([["vyn:mounts-changed", { added: ["/media/u/Backup"] }]]);
  });

  it("stays quiet when nothing changed, or the mount list could not be read", async () => {
    const w = await watcher();
    raised = [];
    await w.round();
    mounts = "fail";
    await w.round();
    mounts = ["/media/u/CARD_A", "/mnt/work"];
    await w.round();
    expect(raised).toEqual([]);
  });

  it("skips a round whose volume list fails", async () => {
    const w = await watcher();
    raised = [];
    core.on("browse_list_volumes", () => Promise.reject("gone"));
    await w.round();
    expect(raised).toEqual([]);
  });
});
