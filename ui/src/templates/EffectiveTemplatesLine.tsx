// "Effective Templates" above the job page's editor; the host bumps refresh
// after each save or reset of the editor.
import { useEffect, useState } from "react";
import { invoke as coreInvoke } from "../core/invoke";
import { effectiveLine, type Invoke } from "./editorModel";
import type { EffectiveTemplateSet } from "./templateSet";

export function EffectiveTemplatesLine(props: {
  jobId: number;
  organizationName: string;
  refresh?: number;
  invoke?: Invoke;
}) {
  const { jobId, organizationName, refresh, invoke = coreInvoke } = props;
  const [effective, setEffective] = useState<EffectiveTemplateSet | null>(null);
  useEffect(() => {
    let live = true;
    invoke<EffectiveTemplateSet>("templates_effective_for_job", { jobId }).then(
      (e) => live && setEffective(e),
      (err) => console.error("effective templates:", err),
    );
    return () => {
      live = false;
    };
  }, [jobId, refresh, invoke]);
  if (!effective) return null;
  return (
    <div className="vyn-card">
      <h4>Effective Templates</h4>
      <p>{effectiveLine(effective, organizationName)}</p>
    </div>
  );
}
