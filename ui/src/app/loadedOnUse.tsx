// A component whose code loads the first time it is shown (a dialog most
// people open rarely); until its module is in, a few milliseconds from the
// application's own files, it shows nothing.
import { lazy, Suspense, type ComponentType } from "react";

export function loadedOnUse<P extends object>(
  load: () => Promise<ComponentType<P>>,
): ComponentType<P> {
  const Loaded = lazy(() => load().then((component) => ({ default: component })));
  return function LoadedOnUse(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
