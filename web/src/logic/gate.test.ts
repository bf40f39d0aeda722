import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { GamePackageProgress } from '../types';
import { FREE_SPACE_DEBOUNCE_MS, FreeSpaceQuery, freeSpaceShort } from './freeSpace';
import { mergeProgress } from './progress';
import { progressWidth } from './rules';

const p = (phase: GamePackageProgress['phase'], done: number, total: number): GamePackageProgress => ({ phase, done, total });

describe('package progress merge', () => {
  it.each([
    ['first event passes', null, p('download', 5, 10), 5, 50],
    ['done above total is clamped', null, p('download', 15, 10), 10, 100],
    ['negative done is zero', null, p('verify', -3, 10), 0, 0],
    ['step back in the same phase keeps the mark', p('download', 8, 10), p('download', 6, 10), 8, 80],
    ['a new phase starts its own count', p('download', 10, 10), p('apply', 0, 1790), 0, 0],
    ['total 0 draws an empty bar', null, p('quarantine', 4, 0), 4, 0],
  ])('%s', (_name, prev, next, done, width) => {
    const merged = mergeProgress(prev, next);
    expect(merged.done).toBe(done);
    expect(progressWidth(merged)).toBe(width);
  });
});

describe('free-space query', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks once per pause, with the trimmed text', async () => {
    const query = vi.fn(async () => 5);
    const seen: (number | null)[] = [];
    const q = new FreeSpaceQuery(query, (b) => seen.push(b));
    q.change('D'); q.change('D:'); q.change('  D:\\Juegos  ');
    await vi.advanceTimersByTimeAsync(FREE_SPACE_DEBOUNCE_MS - 1);
    expect(query).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(query).toHaveBeenCalledTimes(1);
    expect(query).toHaveBeenCalledWith('D:\\Juegos');
    expect(seen).toEqual([5]);
  });

  it('clears at once on an empty text and drops a late answer', async () => {
    let answer!: (v: number) => void;
    const query = vi.fn(() => new Promise<number>((r) => { answer = r; }));
    const seen: (number | null)[] = [];
    const q = new FreeSpaceQuery(query, (b) => seen.push(b));
    q.change('C:\\');
    await vi.advanceTimersByTimeAsync(FREE_SPACE_DEBOUNCE_MS);
    q.change('   ');
    expect(seen).toEqual([null]);
    answer(99);
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([null]);
  });

  it('a failing query leaves the space unknown', async () => {
    const seen: (number | null)[] = [];
    const q = new FreeSpaceQuery(async () => { throw new Error('x'); }, (b) => seen.push(b));
    q.change('E:\\');
    await vi.advanceTimersByTimeAsync(FREE_SPACE_DEBOUNCE_MS);
    expect(seen).toEqual([null]);
  });

  it.each([
    [100, 200, true], [300, 200, false], [null, 200, false], [100, null, false], [100, 0, false],
  ])('free %s of total %s is short: %s', (free, total, short) => {
    expect(freeSpaceShort(free, total)).toBe(short);
  });
});
