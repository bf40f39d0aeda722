import { describe, expect, it } from 'vitest';

import type { ScanProgress, SecurityStatus } from '../types';
import { checkRows, mergeScanProgress, scanLineText, scoreText } from './security';

const sec = (state: SecurityStatus['state'], over: Partial<SecurityStatus> = {}): SecurityStatus =>
  ({ state, manifestVersion: null, lastScan: null, ...over });
const prog = (checked: number, total: number, percent: number, currentItem = ''): ScanProgress =>
  ({ stage: 'files', checked, total, percent, currentItem });
const placeholder: ScanProgress = { stage: 'manifest', checked: 0, total: 0, percent: 0 };

describe('security view rows and score', () => {
  it.each([
    ['placeholder before the first event', sec('unknown'), placeholder, '0%', ['Sin descargar', 'Preparando', 'Revisando', '—']],
    ['scan running', sec('verified', { manifestVersion: 4 }), prog(12, 1790, 1), '1%', ['v4', '12 / 1790', 'Revisando', '—']],
    ['verified', sec('verified', { manifestVersion: 4 }), null, '100%', ['v4', 'Verificados', 'Ninguno', '—']],
    ['failed', sec('failed'), null, '!', ['Sin descargar', 'Con problemas', 'Detectado', '—']],
    ['unknown', sec('unknown'), null, '—', ['Sin descargar', 'Sin revisar', 'Sin revisar', '—']],
  ])('%s', (_n, security, progress, score, values) => {
    expect(scoreText(security, progress)).toBe(score);
    expect(checkRows(security, progress).map((r) => r.value)).toEqual(values);
  });

  it.each([
    [prog(12, 1790, 1), 'Revisando 12 de 1790 archivos'],
    [prog(12, 1790, 1, 'models/gta3.img'), 'Revisando models/gta3.img'],
  ])('progress line %#', (p, text) => expect(scanLineText(p)).toBe(text));
});

describe('scan progress merge', () => {
  it.each([
    ['percent above 100 is clamped', null, prog(5, 10, 140), 5, 100],
    ['checked above total is clamped', null, prog(15, 10, 50), 10, 50],
    ['a step back keeps the high-water mark', prog(8, 10, 80), prog(6, 10, 60), 8, 80],
    ['the placeholder gives way to the first event', placeholder, prog(1, 10, 10), 1, 10],
  ])('%s', (_n, prev, next, checked, percent) => {
    const m = mergeScanProgress(prev, next);
    expect([m.checked, m.percent]).toEqual([checked, percent]);
  });
});
