// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { scrollRowIntoView } from "./Navigator";

function box(el: HTMLElement, top: number, height: number) {
  el.getBoundingClientRect = () =>
    ({
      top,
      bottom: top + height,
      height,
      left: 0,
      right: 0,
      width: 0,
      x: 0,
      y: top,
    }) as DOMRect;
}

function row(path: string, top: number) {
  const r = document.createElement("div");
  r.dataset.vynDropPath = path;
  box(r, top, 20);
  return r;
}

describe("scrolling a folder's row into view", () => {
  afterEach(() => vi.useRealTimers());

  it("waits for the row to be built, then centres it when it is out of view", async () => {
    const list = document.createElement("div");
    box(list, 0, 100);
    document.body.append(list);
    scrollRowIntoView(list, "/home/ana/shoot");
    expect(list.scrollTop).toBe(0);
    list.append(row("/home/ana/other", 400), row("/home/ana/shoot", 250));
    await Promise.resolve();
    expect(list.scrollTop).toBe(250 + 10 - 50);
    list.remove();
  });

  it("leaves a visible row where it is and gives up on a row that never comes", async () => {
    vi.useFakeTimers();
    const list = document.createElement("div");
    box(list, 0, 100);
    list.append(row("/a", 40));
    document.body.append(list);
    scrollRowIntoView(list, "/a");
    expect(list.scrollTop).toBe(0);
    scrollRowIntoView(list, "/late");
    vi.advanceTimersByTime(5000);
    list.append(row("/late", 300));
    await Promise.resolve();
    expect(list.scrollTop).toBe(0);
    list.remove();
  });
});
