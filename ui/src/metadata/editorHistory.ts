// Undo and redo of the form's values: quick edits of one field share a step.
export const MERGE_MS = 700;
export const MAX_STEPS = 100;

export type Values = Record<string, string>;

export interface History {
  undo: Values[];
  redo: Values[];
  lastField: string | null;
  lastAt: number;
}

export const emptyHistory = (): History => ({ undo: [], redo: [], lastField: null, lastAt: -Infinity });

// Called before a change with the values it replaces; field null for whole-form changes.
export function recordStep(h: History, previous: Values, field: string | null, at: number): History {
  if (field !== null && field === h.lastField && at - h.lastAt < MERGE_MS && h.undo.length > 0) {
    return { ...h, redo: [], lastAt: at };
  }
  const undo = [...h.undo, previous].slice(-MAX_STEPS);
  return { undo, redo: [], lastField: field, lastAt: at };
}

export function undoStep(h: History, current: Values): { history: History; values: Values } | null {
  const previous = h.undo.at(-1);
  if (!previous) return null;
  return {
    history: { undo: h.undo.slice(0, -1), redo: [...h.redo, current], lastField: null, lastAt: -Infinity },
    values: previous,
  };
}

export function redoStep(h: History, current: Values): { history: History; values: Values } | null {
  const next = h.redo.at(-1);
  if (!next) return null;
  return {
    history: { undo: [...h.undo, current].slice(-MAX_STEPS), redo: h.redo.slice(0, -1), lastField: null, lastAt: -Infinity },
    values: next,
  };
}
