// The Edit view's undo: snapshots of crop and values as JSON text, taken at
// each key press and pointer press, at most 100, the oldest dropped first.
export const UNDO_LIMIT = 100;

export class UndoHistory<T> {
  private stack: string[] = [];

  // Pushes unless the snapshot equals the last one pushed.
  push(snapshot: T): void {
    const text = JSON.stringify(snapshot);
    if (this.stack[this.stack.length - 1] === text) return;
    this.stack.push(text);
    if (this.stack.length > UNDO_LIMIT) this.stack.shift();
  }

  // The last snapshot that differs from now, or null when there is none.
  undo(now: T): T | null {
    const current = JSON.stringify(now);
    while (this.stack.length > 0) {
      const top = this.stack.pop()!;
      if (top !== current) return JSON.parse(top) as T;
    }
    return null;
  }

  clear(): void {
    this.stack = [];
  }

  get size(): number {
    return this.stack.length;
  }
}
