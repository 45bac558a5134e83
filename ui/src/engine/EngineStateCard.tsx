// The face engine's state on Settings › Tagwise and on Diagnostics: which
// model files loaded, or why none did and where they belong.
import type { ReactNode } from "react";
import { useEngineState, type EngineState, type EngineView } from "./engineState";
import "./engineState.css";

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="vyn-engine-row">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

function File({ path }: { path: string }) {
  return (
    <span className="vyn-mono vyn-small vyn-engine-file" title={path}>
      {path}
    </span>
  );
}

function Loaded({ state }: { state: EngineState }) {
  return (
    <>
      <p data-engine="ready">
        Face models loaded from <span className="vyn-mono">{state.models_dir}</span>
      </p>
      <dl className="vyn-engine-models">
        {state.detector && (
          <Row label="Face detector">
            {state.detector.name} <File path={state.detector.file} />
          </Row>
        )}
        {state.recogniser && (
          <Row label="Recogniser">
            {state.recogniser.name} · model version {state.recogniser.model_version}{" "}
            <File path={state.recogniser.file} />
          </Row>
        )}
        <Row label="Jersey numbers">
          {state.jersey ? (
            <>
              <File path={state.jersey.detector_file} /> <File path={state.jersey.reader_file} />
            </>
          ) : (
            <span className="vyn-muted">Not loaded — no jersey model pair in the models folder, so numbers are not read.</span>
          )}
        </Row>
        <Row label="Kit colour model">
          {state.color_region ? <File path={state.color_region} /> : <span className="vyn-muted">Not loaded — kit colours come from the photo alone.</span>}
        </Row>
        <Row label="Text reader">
          {state.text_helper ? <File path={state.text_helper} /> : <span className="vyn-muted">Not found — numbers are read by the jersey models alone.</span>}
        </Row>
      </dl>
    </>
  );
}

export function EngineStateView({ view }: { view: EngineView }) {
  if (view.status === "checking") return <p className="vyn-muted">Checking the face models…</p>;
  if (view.status === "failed")
    return <p className="vyn-muted">Couldn't read the state of the face models: {view.error}</p>;
  const { state } = view;
  if (state.available) return <Loaded state={state} />;
  return (
    <div className="vyn-engine-missing" data-engine="missing" role="status">
      <p>
        <strong>{state.message}</strong>
      </p>
      <p className="vyn-muted">
        Find faces, Reprocess, headshot indexing, adding faces, re-reading jersey numbers and the face step of
        Focus check stay off until the models load. Put the model files in{" "}
        <span className="vyn-mono">{state.models_dir}</span>, then restart the app.
      </p>
    </div>
  );
}

export function EngineStateCard() {
  const view = useEngineState();
  return (
    <section className="vyn-card vyn-engine-card" aria-label="Face models">
      <h3>Face models</h3>
      <EngineStateView view={view} />
    </section>
  );
}
