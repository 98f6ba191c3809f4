// Adding files: the progress event while a large one is stored, and the toast after.
export interface AddProgress {
  done: number;
  total: number;
  name: string | null;
}

// "files:progress" while a large file is stored: {name, done, total} in bytes.
export function readProgress(payload: unknown): AddProgress | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.done !== 'number' || typeof p.total !== 'number' || p.total <= 0) return null;
  return { done: p.done, total: p.total, name: typeof p.name === 'string' ? p.name : null };
}

export function filesAddedText(n: number): string {
  return n === 1 ? 'File encrypted and stored.' : `${n} files encrypted and stored.`;
}
