// Parts of the page whose code loads the first time they are shown: the
// screens past Browse and the dialogs most people open rarely. Until a
// module is in, a few milliseconds from the application's own files, they
// show nothing. A module that cannot be read (its file replaced, as when the
// application is updated while the window is open) fails that part alone: a
// screen says so in its place and a dialog in a notice, while the frame and
// everything loaded before keep working; the next start reads the new files.
import { Component, lazy, Suspense, useEffect, type ComponentType, type ReactNode } from "react";
import { useToastIfAny } from "../services/toast/ToastProvider";

export class CodeLoadError extends Error {}

const REOPEN = "Quit and open the application again to load it.";
export const screenLoadFailed = (reason: string) =>
  `This screen could not be loaded (${reason}). ${REOPEN}`;
export const dialogLoadFailed = (reason: string) =>
  `This dialog could not be loaded (${reason}). ${REOPEN}`;

// A component of a module read on first use.
export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>) {
  return lazy(() =>
    load().then(
      (component) => ({ default: component }),
      (e: unknown) => {
        throw new CodeLoadError(e instanceof Error ? e.message : String(e));
      },
    ),
  );
}

interface BoundaryProps {
  children: ReactNode;
  failed: (reason: string) => ReactNode;
  // A new value (the screen's path) lets what is below try again.
  resetKey?: unknown;
}

// Catches a part whose code could not be loaded; any other fault goes on to
// the boundaries above, as it did before parts loaded on use.
export class CodeLoadBoundary extends Component<BoundaryProps, { error: unknown }> {
  state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error };
  }

  componentDidUpdate(prev: BoundaryProps) {
    if (this.state.error !== null && prev.resetKey !== this.props.resetKey) this.setState({ error: null });
  }

  render() {
    const { error } = this.state;
    if (error === null) return this.props.children;
    if (!(error instanceof CodeLoadError)) throw error;
    return this.props.failed(error.message);
  }
}

function DialogLoadFailed({ reason }: { reason: string }) {
  const toast = useToastIfAny();
  useEffect(() => {
    toast?.showToast(dialogLoadFailed(reason), "error");
  }, [toast, reason]);
  return null;
}

export function loadedOnUse<P extends object>(
  load: () => Promise<ComponentType<P>>,
): ComponentType<P> {
  const Loaded = lazyPart(load);
  return function LoadedOnUse(props: P) {
    return (
      <CodeLoadBoundary failed={(reason) => <DialogLoadFailed reason={reason} />}>
        <Suspense fallback={null}>
          <Loaded {...props} />
        </Suspense>
      </CodeLoadBoundary>
    );
  };
}
