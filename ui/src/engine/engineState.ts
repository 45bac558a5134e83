// What the face engine is, as processing_engine_status answers it, and what a
// button that needs the engine shows while it is missing.
import { useEffect, useState } from "react";
import { invoke } from "../core/invoke";

export interface EngineState {
  available: boolean;
  // The one text every face command answers without the engine; it names the models folder.
  message: string | null;
  models_dir: string;
  detector: { name: string; file: string } | null;
  recogniser: { name: string; file: string; model_version: string } | null;
  jersey: { detector_file: string; reader_file: string } | null;
  color_region: string | null;
  text_helper: string | null;
}

export type EngineView =
  | { status: "checking" }
  | { status: "known"; state: EngineState }
  | { status: "failed"; error: string };

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export async function readEngineState(call: Invoke = invoke): Promise<EngineView> {
  try {
    return { status: "known", state: await call<EngineState>("processing_engine_status") };
  } catch (err) {
    return { status: "failed", error: err instanceof Error ? err.message : String(err) };
  }
}

// The engine loads once at start-up and never changes in a run, so one answer
// holds for the page; the command waits while the load is still running.
export function useEngineState(call: Invoke = invoke): EngineView {
  const [view, setView] = useState<EngineView>({ status: "checking" });
  useEffect(() => {
    let live = true;
    void readEngineState(call).then((v) => live && setView(v));
    return () => {
      live = false;
    };
  }, [call]);
  return view;
}

export interface EngineGate {
  blocked: boolean;
  // The tooltip of a blocked button: why it cannot run.
  reason: string | undefined;
}

// Only a known missing engine blocks: while the state is being read, or when it
// cannot be read, the command itself says what is wrong.
export function engineGate(view: EngineView): EngineGate {
  if (view.status === "known" && !view.state.available)
    return { blocked: true, reason: view.state.message ?? "The face models are not loaded." };
  return { blocked: false, reason: undefined };
}

export function useEngineGate(): EngineGate {
  return engineGate(useEngineState());
}

// A button's own tooltip, or the engine's reason when the engine is missing.
export function gatedTitle(gate: EngineGate, title?: string): string | undefined {
  return gate.blocked ? gate.reason : title;
}
