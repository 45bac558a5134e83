// Numbered Person IDs after a base: the next number is one past the highest
// number already used after that base, so new IDs never collide with old ones.

// 1 + the highest N among ids that are `prefix` (any letter case, taken
// literally) followed by digits only; 1 when none is.
export function nextNumberAfterPrefix(prefix: string, ids: readonly string[]): bigint {
  const base = prefix.toLowerCase();
  let highest = 0n;
  for (const id of ids) {
    const lower = id.toLowerCase();
    if (!lower.startsWith(base)) continue;
    const rest = lower.slice(base.length);
    if (!/^[0-9]+$/.test(rest)) continue;
    const n = BigInt(rest);
    if (n > highest) highest = n;
  }
  return highest + 1n;
}

export function paddedNumber(n: bigint, width: number): string {
  return n.toString().padStart(width, "0");
}

// The padding field: an integer 1..10; anything else keeps the previous width.
export function paddingFromText(text: string, previous: number): number {
  if (!/^\s*[0-9]+\s*$/.test(text)) return previous;
  const n = Number(text.trim());
  return n >= 1 && n <= 10 ? n : previous;
}
