import { useEffect, useState } from "react";
import { localFileUrl } from "../../core/bridge";
import { copyText } from "../../core/clipboard";
import { EngineStateCard } from "../../engine/EngineStateCard";
import { invoke } from "../../core/invoke";
import { traceEntries } from "../../core/traceLog";
import { activityLog } from "../../services/activity/activityLog";
import { browseWalkLog } from "../browse/listLoader";
import { BlurCalibrationCard } from "./BlurCalibrationCard";
import {
  buildReportText,
  cssProbe,
  fetchTest,
  imageTest,
  type AssetTest,
  type DiagnosticsAnswer,
  type ReportInputs,
} from "./report";
import "./diagnostics.css";

const COPIED_MS = 2000;

async function gatherReport(): Promise<string> {
  let core: ReportInputs["core"];
  try {
    const report = await invoke<DiagnosticsAnswer>("diagnostics_report");
    let asset: AssetTest | null = null;
    if (report.sample_thumb) {
      const url = localFileUrl(report.sample_thumb);
      const [image, fetched] = await Promise.all([imageTest(url), fetchTest(url)]);
      asset = { url, image, fetch: fetched };
    }
    core = { ok: true, report, asset };
  } catch (err) {
    core = { ok: false, error: err instanceof Error ? err.message : String(err) };
  }
  let css: ReportInputs["css"];
  try {
    css = cssProbe();
  } catch (err) {
    css = { error: String(err) };
  }
  return buildReportText({
    now: new Date(),
    userAgent: navigator.userAgent,
    origin: window.location.origin,
    secureContext: window.isSecureContext,
    core,
    walks: browseWalkLog(),
    activity: [...activityLog.view().entries].reverse(),
    css,
    trace: traceEntries(),
  });
}

export const DiagnosticsScreen = () => {
  const [text, setText] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    let live = true;
    void gatherReport().then((t) => {
      if (live) setText(t);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = async () => {
    if (text === null) return;
    if (await copyText(text)) setCopied(true);
  };

  return (
    <section className="vyn-diagnostics" data-screen="Diagnostics">
      <header className="vyn-diagnostics__head">
        <h1>Diagnostic Report</h1>
        <button type="button" data-role="copy-report" disabled={text === null} onClick={() => void copy()}>
          {copied ? "Copied!" : "Copy report"}
        </button>
      </header>
      <p className="vyn-diagnostics__hint">
        If thumbnails don't render: open the folder that fails first, then come here so the runtime log captures
        it. Click <strong>Copy report</strong> and send it over.
      </p>
      <BlurCalibrationCard />
      <EngineStateCard />
      <pre className="vyn-diagnostics__report" data-role="report">
        {text ?? "Gathering diagnostics…"}
      </pre>
    </section>
  );
};
