// What the template-set editor does with the core: load a level with what
// it inherits, edit the working copy, validate and save, or clear the level.
import {
  builtInTemplateSet,
  copySet,
  type EffectiveTemplateSet,
  type TemplateIssue,
  type TemplateSet,
  type TemplateValidation,
} from "./templateSet";

export type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export type TemplateScope =
  | { kind: "organization"; id: number }
  | { kind: "job"; id: number }
  | { kind: "app" };

export interface EditorState {
  inherited: TemplateSet;
  working: TemplateSet;
  customised: boolean;
  issues: TemplateIssue[];
}

export async function loadLevel(invoke: Invoke, scope: TemplateScope): Promise<EditorState> {
  if (scope.kind === "app") {
    const set = await invoke<TemplateSet>("templates_app_default");
    return { inherited: set, working: copySet(set), customised: true, issues: [] };
  }
  const [effective, own] =
    scope.kind === "organization"
      ? await Promise.all([
          invoke<EffectiveTemplateSet>("templates_effective_for_org", { organizationId: scope.id }),
          invoke<TemplateSet | null>("templates_get_org", { organizationId: scope.id }),
        ])
      : await Promise.all([
          invoke<EffectiveTemplateSet>("templates_effective_for_job", { jobId: scope.id }),
          invoke<TemplateSet | null>("templates_get_job", { jobId: scope.id }),
        ]);
  return {
    inherited: effective.set,
    working: copySet(own ?? effective.set),
    customised: own !== null && own !== undefined,
    issues: [],
  };
}

// "Customize for this …": the inherited set becomes the level's own, until saved.
export function customise(state: EditorState): EditorState {
  return { ...state, working: copySet(state.inherited), customised: true };
}

export function editField(
  state: EditorState,
  index: number,
  change: { enabled?: boolean; template?: string },
): EditorState {
  if (!state.customised) return state;
  const fields = state.working.fields.map((f, i) => (i === index ? { ...f, ...change } : f));
  return { ...state, working: { ...state.working, fields } };
}

function levelArgs(scope: TemplateScope): Record<string, unknown> {
  if (scope.kind === "organization") return { organizationId: scope.id };
  if (scope.kind === "job") return { jobId: scope.id };
  return {};
}

const SET_COMMAND = {
  organization: "templates_set_org",
  job: "templates_set_job",
  app: "templates_set_app_default",
} as const;

export type SaveResult = { saved: true } | { saved: false; issues: TemplateIssue[] };

// Nothing is stored while the validator reports issues.
export async function saveLevel(
  invoke: Invoke,
  scope: TemplateScope,
  working: TemplateSet,
): Promise<SaveResult> {
  const validation = await invoke<TemplateValidation>("templates_validate", { payload: working });
  if (!validation.ok) return { saved: false, issues: validation.issues };
  await invoke(SET_COMMAND[scope.kind], { ...levelArgs(scope), payload: working });
  return { saved: true };
}

// A job or organization inherits again; the application default goes back to the factory set.
export async function resetLevel(invoke: Invoke, scope: TemplateScope): Promise<void> {
  const payload = scope.kind === "app" ? builtInTemplateSet() : null;
  await invoke(SET_COMMAND[scope.kind], { ...levelArgs(scope), payload });
}

export function inheritingFrom(scope: TemplateScope): string {
  return scope.kind === "job" ? "org / app default" : "app default";
}

export function saveFailureText(issues: TemplateIssue[]): string {
  return `${issues.length} validation issue(s)`;
}

// The job page's "Effective Templates" line.
export function effectiveLine(effective: EffectiveTemplateSet, organizationName: string): string {
  const from =
    effective.source === "job"
      ? "this job's override"
      : effective.source === "organization"
        ? `${organizationName}'s override`
        : "app default";
  const n = effective.set.fields.filter((f) => f.enabled).length;
  return `Currently resolving from: ${from} · ${n} ${n === 1 ? "field enabled" : "fields enabled"}`;
}
