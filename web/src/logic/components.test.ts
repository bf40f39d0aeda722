import { describe, expect, it } from 'vitest';

import type { ComponentsProgress, ComponentStatus } from '../types';
import {
  componentLine,
  componentsProgressText,
  componentsProgressWidth,
  componentsSummary,
  installButtonText,
  mergeComponentsProgress,
} from './components';

const comp = (over: Partial<ComponentStatus>): ComponentStatus => ({
  id: 'vc', name: 'Visual C++ 2010', description: 'Runtime', required: true, state: 'installed',
  installedVersion: null, requiredVersion: null, missingFiles: [], downloadBytes: 0, ...over,
});
const prog = (over: Partial<ComponentsProgress>): ComponentsProgress => ({
  phase: 'install', componentName: 'DirectX', current: 1, total: 3, receivedBytes: 0, totalBytes: 0, ...over,
});

describe('component row line', () => {
  it.each([
    ['two missing files', comp({ state: 'missing', missingFiles: ['msvcr100.dll', 'msvcp100.dll'] }), 'Falta msvcr100.dll, msvcp100.dll.'],
    ['five missing files', comp({ state: 'missing', missingFiles: ['a', 'b', 'c', 'd', 'e'] }), 'Runtime'],
    ['outdated with both versions', comp({ state: 'outdated', installedVersion: '9.0', requiredVersion: '10.0' }), 'Tienes la 9.0; hace falta la 10.0 o más nueva.'],
    ['outdated without installed version', comp({ state: 'outdated', requiredVersion: '10.0' }), 'Runtime'],
  ])('%s', (_n, c, line) => expect(componentLine(c)).toBe(line));
});

describe('components progress', () => {
  it.each([
    [prog({ current: 1, total: 3 }), 0, 'Instalando DirectX (1 de 3)'],
    [prog({ current: 3, total: 3 }), 67, 'Instalando DirectX (3 de 3)'],
    [prog({ componentName: null, total: 0 }), 0, 'Esperando el permiso de Windows…'],
    [prog({ phase: 'download', componentName: null, receivedBytes: 1048576, totalBytes: 2097152 }), 50, 'Descargando componentes · 1 MB de 2 MB'],
    [prog({ phase: 'download', receivedBytes: 5, totalBytes: 0 }), 0, 'Descargando DirectX · 0 MB de 0 MB'],
    [prog({ phase: 'download', receivedBytes: 9, totalBytes: 3 }), 100, 'Descargando DirectX · 0 MB de 0 MB'],
  ])('%o', (p, width, text) => {
    expect(componentsProgressWidth(p)).toBe(width);
    expect(componentsProgressText(p)).toBe(text);
  });
});

describe('summary and install button', () => {
  it.each([
    [{ installed: [], failed: [], rebootRequired: false }, null],
    [{ installed: ['A', 'B'], failed: [], rebootRequired: false }, 'Se instaló: A, B.'],
    [{ installed: ['A'], failed: ['C'], rebootRequired: true }, 'Se instaló: A. No se pudo instalar: C. Reinicia Windows para terminar la instalación.'],
  ])('summary %#', (r, text) => expect(componentsSummary({ components: [], ...r })).toBe(text));

  it.each([
    [null, false, 'Todo instalado'],
    [[comp({})], false, 'Todo instalado'],
    [[comp({ state: 'missing', downloadBytes: 1048576 }), comp({ state: 'outdated', required: false, downloadBytes: 1048576 })], false, 'Instalar lo que falta (2 MB)'],
    [[comp({ state: 'missing' })], true, 'Instalando…'],
  ])('button %#', (list, installing, text) => expect(installButtonText(list, installing)).toBe(text));
});

describe('components progress merge', () => {
  const dl = (receivedBytes: number, current = 1) => prog({ phase: 'download', current, total: 2, receivedBytes, totalBytes: 100 });
  it.each([
    ['bytes past the total are clamped', null, dl(150), 100, 1],
    ['a count past the total is clamped', null, prog({ current: 5, total: 3 }), 0, 3],
    ['a step back in the download keeps the mark', dl(80, 2), dl(40, 1), 80, 2],
    ['the install phase starts its own count', dl(100, 2), prog({ current: 1, total: 2 }), 0, 1],
  ])('%s', (_n, prev, next, received, current) => {
    const merged = mergeComponentsProgress(prev, next);
    expect([merged.receivedBytes, merged.current]).toEqual([received, current]);
    expect(componentsProgressWidth(merged)).toBeLessThanOrEqual(100);
  });
});
