// Rendering for the review component tests: a fake core, the toast log and
// small finders over the page.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { activityLog } from "../services/activity/activityLog";
import { ToastProvider } from "../services/toast/ToastProvider";
import { installFakeBridge } from "../test/fakeBridge";
import { forgetPreviews } from "./preview";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

export interface Page {
  core: ReturnType<typeof installFakeBridge>;
  render(element: ReactNode, path?: string, route?: string): Promise<void>;
  unmount(): void;
}

export function startPage(): Page {
  const core = installFakeBridge();
  localStorage.clear();
  activityLog.clear();
  forgetPreviews();
  const host = document.createElement("div");
  document.body.append(host);
  const root: Root = createRoot(host);
  return {
    core,
    async render(element, path = "/", route = "/") {
      const router = createMemoryRouter([{ path: route, element }], { initialEntries: [path] });
      act(() =>
        root.render(
          <ToastProvider>
            <RouterProvider router={router} />
          </ToastProvider>,
        ),
      );
      await settle();
    },
    unmount() {
      act(() => root.unmount());
      host.remove();
      document.body.innerHTML = "";
    },
  };
}

export const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};

export const text = () => document.body.textContent ?? "";
export const toasts = () =>
  activityLog
    .view()
    .entries.map((e) => [e.message, e.level])
    .reverse();

export function button(label: string, within: ParentNode = document.body): HTMLButtonElement {
  const b = [...within.querySelectorAll("button")].find(
    (x) => x.textContent?.trim() === label || x.getAttribute("aria-label") === label,
  );
  if (!b) throw new Error(`no button "${label}" in: ${text()}`);
  return b as HTMLButtonElement;
}

export async function click(el: Element) {
  act(() => void (el as HTMLElement).click());
  await settle();
}

export function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
