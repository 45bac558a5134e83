// @vitest-environment jsdom
import { act, Component, Suspense, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider, useToastList } from "../services/toast/ToastProvider";
import { CodeLoadBoundary, dialogLoadFailed, lazyPart, loadedOnUse, screenLoadFailed } from "./loadedOnUse";

// What a module script that cannot be read rejects with in the web view.
const gone = () => Promise.reject(new TypeError("Importing a module script failed."));

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

class Outer extends Component<{ children: ReactNode }, { caught: string | null }> {
  state = { caught: null as string | null };
  static getDerivedStateFromError(e: unknown) {
    return { caught: e instanceof Error ? e.message : String(e) };
  }
  render() {
    return this.state.caught ? <p>outer caught: {this.state.caught}</p> : this.props.children;
  }
}

function Screen({ part, at }: { part: ReturnType<typeof lazyPart>; at: string }) {
  const Part = part;
  return (
    <Outer>
      <header>frame</header>
      <CodeLoadBoundary resetKey={at} failed={(reason) => <p role="alert">{screenLoadFailed(reason)}</p>}>
        <Suspense fallback={null}>
          <Part />
        </Suspense>
      </CodeLoadBoundary>
    </Outer>
  );
}

describe("a screen loaded on use", () => {
  it("says in its place that its code could not be loaded, and the frame stays", async () => {
    act(() => root.render(<Screen part={lazyPart(gone)} at="/dashboard" />));
    await settle();
    expect(host.querySelector("header")?.textContent).toBe("frame");
    expect(host.querySelector("[role=alert]")?.textContent).toBe(
      "This screen could not be loaded (Importing a module script failed.). Quit and open the application again to load it.",
    );
  });

  it("shows the next screen once the path changes", async () => {
    act(() => root.render(<Screen part={lazyPart(gone)} at="/dashboard" />));
    await settle();
    const Fine = () => <p>settings</p>;
    act(() => root.render(<Screen part={lazyPart(() => Promise.resolve(Fine))} at="/settings" />));
    await settle();
    expect(host.querySelector("[role=alert]")).toBeNull();
    expect(host.textContent).toContain("settings");
  });

  it("leaves any other fault to the boundaries above, as before", async () => {
    const Broken = (): ReactNode => {
      throw new Error("a bug in the screen");
    };
    act(() => root.render(<Screen part={lazyPart(() => Promise.resolve(Broken))} at="/review" />));
    await settle();
    expect(host.textContent).toBe("outer caught: a bug in the screen");
  });
});

describe("a dialog loaded on use", () => {
  it("raises an error notice and leaves what is beside it shown", async () => {
    const Dialog = loadedOnUse<{ title: string }>(gone);
    function Notices() {
      const { toasts } = useToastList();
      return <ul>{toasts.map((t) => <li key={t.id} data-type={t.type}>{t.message}</li>)}</ul>;
    }
    act(() =>
      root.render(
        <ToastProvider>
          <p>browse</p>
          <Dialog title="Send to cloud" />
          <Notices />
        </ToastProvider>,
      ),
    );
    await settle();
    expect(host.querySelector("p")?.textContent).toBe("browse");
    const notices = [...host.querySelectorAll("li")];
    expect(notices.map((n) => [n.dataset.type, n.textContent])).toEqual([
      ["error", dialogLoadFailed("Importing a module script failed.")],
    ]);
  });
});
