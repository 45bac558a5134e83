// @vitest-environment jsdom
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScannedFile } from "../../photos/scannedFile";
import { buildPairGroups, cardsOf, type Card } from "./pairs";
import { PhotoGrid, type CardExtras } from "./PhotoGrid";
import { createThumbStore } from "./thumbs";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function photo(i: number): ScannedFile {
  const name = `DSC_${String(i).padStart(4, "0")}.JPG`;
  return {
    file_path: `/shoot/${name}`,
    file_name: name,
    file_size: 1000 + i,
    modified_at: 1_700_000_000,
    capture_at: null,
    capture_subsec_ms: null,
    kind: "direct",
    extension: "jpg",
    protected: false,
    voice_memo: null,
  };
}

// Twelve cards in four columns: every row is built in a jsdom window.
const cards: Card[] = cardsOf(
  buildPairGroups(Array.from({ length: 12 }, (_, i) => photo(i))),
  false,
);
const path = (i: number) => cards[i].file.file_path;

interface Props {
  selected: ReadonlySet<string>;
  render: (card: Card) => ReactNode;
  renamingPath: string | null;
  onCardClick: (path: string, e: React.MouseEvent) => void;
  onContextMenu: (path: string, x: number, y: number) => void;
}

function harness() {
  const thumbs = createThumbStore((t) => "lumora://" + t);
  const drawn: string[] = [];
  const render = (card: Card) => {
    drawn.push(card.file.file_path);
    return <span className="photo-meta" />;
  };
  let props: Props = {
    selected: new Set(),
    render,
    renamingPath: null,
    onCardClick: () => {},
    onContextMenu: () => {},
  };
  const show = (change: Partial<Props> = {}) => {
    props = { ...props, ...change };
    // A new extras object and new handlers at every draw, as the screen makes them.
    const extras: CardExtras = {
      render: props.render,
      onContextMenu: (p, x, y) => props.onContextMenu(p, x, y),
    };
    act(() =>
      root.render(
        <PhotoGrid
          cards={cards}
          columns={4}
          selected={props.selected}
          splitPairs={false}
          thumbs={thumbs}
          onCardClick={(p, e) => props.onCardClick(p, e)}
          onVisible={() => {}}
          onBackgroundClick={() => {}}
          onMarquee={() => {}}
          cardExtras={extras}
          renamingPath={props.renamingPath}
          onNameDoubleClick={() => {}}
          renderRename={() => <input className="rename" />}
        />,
      ),
    );
  };
  return { thumbs, drawn, show, render };
}

const cardEl = (i: number) =>
  host.querySelector<HTMLElement>(`.photo-card[data-path="${path(i)}"]`)!;

describe("photo grid redraws", () => {
  type H = ReturnType<typeof harness>;
  const cases: { change: string; act: (h: H) => void; redrawn: number[] }[] = [
    {
      change: "a thumbnail arrives for one card",
      act: (h) => act(() => h.thumbs.update((m) => new Map(m).set(path(3), "t3.jpg"))),
      redrawn: [3],
    },
    {
      change: "a batch fills three cards, one of them without a picture",
      act: (h) =>
        act(() =>
          h.thumbs.update((m) => {
            const next = new Map(m);
            next.set(path(0), "t0.jpg").set(path(5), null).set(path(11), "t11.jpg");
            return next;
          }),
        ),
      redrawn: [0, 5, 11],
    },
    {
      change: "a batch that changes nothing",
      act: (h) => act(() => h.thumbs.update((m) => m)),
      redrawn: [],
    },
    {
      change: "the screen draws again with new handlers and the same inputs",
      act: (h) => h.show({ onCardClick: () => {} }),
      redrawn: [],
    },
    {
      change: "one card is selected",
      act: (h) => h.show({ selected: new Set([path(6)]) }),
      redrawn: [6],
    },
    {
      change: "one card's name is edited",
      act: (h) => h.show({ renamingPath: path(7) }),
      redrawn: [7],
    },
    {
      change: "the marks change (a new way to draw them)",
      act: (h) => h.show({ render: (c) => h.render(c) }),
      redrawn: cards.map((_, i) => i),
    },
  ];
  it.each(cases)("$change redraws only the cards it concerns", ({ act: change, redrawn }) => {
    const h = harness();
    h.show();
    expect(h.drawn).toHaveLength(cards.length);
    h.drawn.length = 0;
    change(h);
    expect([...h.drawn].sort()).toEqual(redrawn.map(path).sort());
  });

  it("shows a batch's pictures and blanks without the screen drawing again", () => {
    const h = harness();
    h.show();
    act(() =>
      h.thumbs.update((m) => new Map(m).set(path(1), "t1.jpg").set(path(2), null)),
    );
    expect(cardEl(1).querySelector("img")?.getAttribute("src")).toBe("lumora://t1.jpg");
    expect(cardEl(2).querySelector("img")).toBeNull();
    expect(cardEl(2).querySelector(".photo-blank")).not.toBeNull();
    expect(host.querySelectorAll(".photo-card img")).toHaveLength(1);
  });

  it("sends clicks and context menus to the screen's latest handlers", () => {
    const h = harness();
    const first = vi.fn();
    h.show({ onCardClick: first });
    const click = vi.fn();
    const menu = vi.fn();
    h.show({ onCardClick: click, onContextMenu: menu });
    act(() => cardEl(4).dispatchEvent(new MouseEvent("click", { bubbles: true })));
    const opened = new MouseEvent("contextmenu", {
      bubbles: true,
      cancelable: true,
      clientX: 30,
      clientY: 40,
    });
    act(() => void cardEl(9).dispatchEvent(opened));
    expect(first).not.toHaveBeenCalled();
    expect(click.mock.calls.map((c) => c[0])).toEqual([path(4)]);
    expect(menu.mock.calls).toEqual([[path(9), 30, 40]]);
    expect(opened.defaultPrevented).toBe(true);
  });
});
