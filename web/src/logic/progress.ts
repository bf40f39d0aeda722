// Progress reported by the core can run past its total or step back (a retried chunk, a
// phase that restarts its count). The page clamps every value to its total and, within one
// phase of one operation, never lets the bar go backwards.
import type { GamePackageProgress } from '../types';

export function mergeProgress(prev: GamePackageProgress | null, next: GamePackageProgress): GamePackageProgress {
  const total = Math.max(0, Number.isFinite(next.total) ? next.total : 0);
  let done = Math.max(0, Number.isFinite(next.done) ? next.done : 0);
  if (total > 0) done = Math.min(done, total);
  if (prev && prev.phase === next.phase && prev.total === total) done = Math.max(done, prev.done);
  return { ...next, done, total };
}
