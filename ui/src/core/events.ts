// Listening to the core's events. The handler gets {payload}; the unlisten
// function arrives through a promise, so a component that unmounts first
// calls unlistenWhenReady and the listener goes as soon as it exists.
import { listen } from "./bridge";

export interface CoreEvent<T> {
  payload: T;
}

export type Unlisten = () => void;

export function listenEvent<T = unknown>(
  name: string,
  handler: (event: CoreEvent<T>) => void,
): Promise<Unlisten> {
  return Promise.resolve(
    listen(name, (payload) => handler({ payload: payload as T })),
  );
}

// For effects: starts listening and returns a synchronous clean-up.
export function listenWhileMounted<T = unknown>(
  name: string,
  handler: (event: CoreEvent<T>) => void,
): Unlisten {
  let unlisten: Unlisten | null = null;
  let gone = false;
  void listenEvent(name, handler).then((off) => {
    if (gone) off();
    else unlisten = off;
  });
  return () => {
    gone = true;
    unlisten?.();
  };
}
