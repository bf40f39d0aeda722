import { describe, expect, it } from 'vitest';

import type { ModsProgress, ModStatus, UninstallResult } from '../types';
import {
  badgeText,
  cardButtons,
  cardText,
  categories,
  changedLine,
  conflictLine,
  initialVariant,
  installedIds,
  installedMessage,
  mergeModsProgress,
  modNames,
  modsLocked,
  modsProgressText,
  modsProgressWidth,
  recommendedLine,
  removedMessage,
} from './mods';

const one = [{ id: 'unica', name: '', recommended: false, downloadBytes: 1_048_576 }];
const six = ['Ultra', 'Muy alta', 'Alta', 'Media', 'Baja', 'Muy baja'].map((name, i) => ({
  id: `v${i}`, name, recommended: i === 3, downloadBytes: 1_048_576 * (i + 1),
}));
const mod = (over: Partial<ModStatus>): ModStatus => ({
  id: 'm', name: 'Mod', category: 'Gráficos', description: 'Texto', conflicts: [], recommendedWith: [], retired: false,
  variants: one, state: 'notInstalled', installedVariant: null, changedFiles: [], missingFiles: [], ...over,
});
const enb = mod({ id: 'enb', name: 'ENB', conflicts: ['reshade'], recommendedWith: ['project2dfx', 'gone'], variants: six });
const reshade = mod({ id: 'reshade', name: 'ReShade', conflicts: ['enb'], state: 'installed', installedVariant: 'unica' });
const list = [enb, reshade, mod({ id: 'project2dfx', name: 'Project2DFX' })];
const names = modNames(list);
const installed = installedIds(list);

describe('card texts', () => {
  it.each([
    ['retired and installed', mod({ retired: true, state: 'installed', installedVariant: 'unica' }), 'Retirado'],
    ['installed, unnamed variant', mod({ state: 'installed', installedVariant: 'unica' }), 'Instalado'],
    ['installed, named variant', mod({ variants: six, state: 'installed', installedVariant: 'v1' }), 'Instalado · Muy alta'],
    ['installed, variant gone from the list', mod({ variants: six, state: 'installed', installedVariant: 'v9' }), 'Instalado'],
    ['damaged', mod({ state: 'damaged' }), 'Incompleto'],
    ['outdated', mod({ state: 'outdated' }), 'Versión nueva'],
    ['not installed', mod({}), null],
  ])('badge: %s', (_n, m, badge) => expect(badgeText(m)).toBe(badge));

  it('a retired mod says Quenmar includes it, others their description', () => {
    expect(cardText(mod({ retired: true }))).toBe('Quenmar ya trae esto incluido. Quítalo para usar el de Quenmar.');
    expect(cardText(mod({}))).toBe('Texto');
  });

  it.each([
    ['not installed with an installed conflict', enb, { text: 'Quita primero ReShade.', blocking: true }],
    ['installed with conflicts', reshade, { text: 'No se puede usar con ENB.', blocking: false }],
    ['no conflicts', mod({}), null],
  ])('conflict line: %s', (_n, m, line) => expect(conflictLine(m, names, installed)).toEqual(line));

  it('recommendations name the mods, an unknown id stands for itself', () => {
    expect(recommendedLine(enb, names)).toBe('Recomendado junto con Project2DFX, gone.');
    expect(recommendedLine(reshade, names)).toBeNull();
  });

  it.each([
    ['installed', mod({ state: 'installed', changedFiles: ['a.ini', 'b.ini'] }), { text: 'Cambiaste a.ini, b.ini.', blocking: false }],
    ['damaged', mod({ state: 'damaged', changedFiles: ['x.asi'] }), {
      text: 'Se cambió x.asi: solo se pueden cambiar las opciones (.ini). Repáralo para volver a la versión aprobada.', blocking: true,
    }],
    ['damaged with only missing files', mod({ state: 'damaged', missingFiles: ['x.asi'] }), null],
    ['outdated with changes', mod({ state: 'outdated', changedFiles: ['a.ini'] }), null],
  ])('changed files: %s', (_n, m, line) => expect(changedLine(m)).toEqual(line));

  it('sections follow the first appearance of each category', () => {
    const mixed = [mod({ id: 'a', category: 'B' }), mod({ id: 'b', category: 'A' }), mod({ id: 'c', category: 'B' })];
    expect(categories(mixed).map((s) => [s.category, s.mods.map((m) => m.id)])).toEqual([['B', ['a', 'c']], ['A', ['b']]]);
  });
});

describe('variant choice and buttons', () => {
  it.each([
    ['the installed one', mod({ variants: six, installedVariant: 'v5', state: 'installed' }), 'v5'],
    ['the recommended one', mod({ variants: six }), 'v3'],
    ['the first without a recommendation', mod({ variants: six.map((v) => ({ ...v, recommended: false })) }), 'v0'],
    ['none without variants', mod({ variants: [] }), null],
  ])('starts with %s', (_n, m, id) => expect(initialVariant(m)).toBe(id));

  const shown = (m: ModStatus, chosen: string | null) =>
    cardButtons(m, chosen, names, installed).map((b) => [b.label, b.variantId, b.blockedBy]);

  it.each([
    ['not installed', mod({}), 'unica', [['Instalar', 'unica', null]]],
    ['blocked by an installed conflict', enb, 'v3', [['Instalar', 'v3', 'Quita primero ReShade']]],
    ['installed, same variant', mod({ variants: six, state: 'installed', installedVariant: 'v1' }), 'v1', [['Quitar', null, null]]],
    ['installed, another variant chosen', mod({ variants: six, state: 'installed', installedVariant: 'v1' }), 'v4',
      [['Cambiar a Baja', 'v4', null], ['Quitar', null, null]]],
    ['outdated', mod({ state: 'outdated', installedVariant: 'unica' }), 'unica', [['Actualizar', 'unica', null], ['Quitar', null, null]]],
    ['outdated without a recorded variant', mod({ variants: six, state: 'outdated' }), 'v2',
      [['Cambiar a Alta', 'v2', null], ['Actualizar', 'v2', null], ['Quitar', null, null]]],
    ['damaged', mod({ state: 'damaged', installedVariant: 'unica' }), 'unica', [['Reparar', 'unica', null], ['Quitar', null, null]]],
    ['retired and installed', mod({ retired: true, state: 'outdated', installedVariant: 'unica' }), 'unica', [['Quitar', null, null]]],
    ['retired, not installed', mod({ retired: true }), 'unica', []],
  ])('%s', (_n, m, chosen, buttons) => expect(shown(m, chosen)).toEqual(buttons));

  it('only the install, update and removal spin; only install and update are primary', () => {
    const all = cardButtons(mod({ variants: six, state: 'damaged', installedVariant: 'v0' }), 'v1', names, installed);
    expect(all.map((b) => [b.action, b.primary, b.spins])).toEqual([
      ['switch', true, false], ['repair', false, false], ['remove', false, true],
    ]);
  });

  it.each([
    ['no snapshot', null, true],
    ['no game folder', { installation: null, gameRunning: false, mods: [] }, true],
    ['the game running', { installation: 'C:\\GTA', gameRunning: true, mods: [] }, true],
    ['a folder and no game', { installation: 'C:\\GTA', gameRunning: false, mods: [] }, false],
  ])('cards are locked with %s', (_n, s, locked) => expect(modsLocked(s)).toBe(locked));
});

describe('mods progress', () => {
  const p = (receivedBytes: number, totalBytes: number, modName = 'ENB'): ModsProgress =>
    ({ phase: 'download', modName, receivedBytes, totalBytes });

  it.each([
    ['half way', p(1_048_576, 2_097_152), 50, 'Descargando · 1 MB de 2 MB'],
    ['all received', p(2_097_152, 2_097_152), 100, 'Aplicando cambios en tu GTA…'],
    ['nothing to count', p(0, 0), null, 'Aplicando cambios en tu GTA…'],
    ['no progress yet', null, null, 'Aplicando cambios en tu GTA…'],
    ['just below the end', p(995, 1000), 100, 'Aplicando cambios en tu GTA…'],
  ])('%s', (_n, progress, width, text) => {
    expect(modsProgressWidth(progress)).toBe(width);
    expect(modsProgressText(progress)).toBe(text);
  });

  it.each([
    ['past its total is clamped', null, p(3000, 2000), 2000],
    ['a step back keeps the mark', p(1500, 2000), p(900, 2000), 1500],
    ['another mod starts its own count', p(1500, 2000), p(10, 2000, 'SkyGfx'), 10],
    ['a negative count is zero', null, p(-5, 2000), 0],
  ])('merge: %s', (_n, prev, next, received) => expect(mergeModsProgress(prev, next).receivedBytes).toBe(received));
});

describe('messages after a change', () => {
  const snap = { installation: 'C:\\GTA', gameRunning: false, mods: [enb, mod({ id: 'fv', name: 'Framerate', state: 'outdated' }), mod({})] };

  it.each([
    ['a variant of a mod with several', 'enb', 'v3', 'Se instaló ENB (Media). Pruébalo en el juego; si algo falla, quítalo desde aquí.'],
    ['a mod with one variant', 'm', 'unica', 'Se instaló Mod. Pruébalo en el juego; si algo falla, quítalo desde aquí.'],
    ['an unknown variant', 'enb', 'v9', 'Se instaló ENB. Pruébalo en el juego; si algo falla, quítalo desde aquí.'],
    ['an update', 'fv', 'unica', 'Se actualizó Framerate a la versión nueva.'],
    ['a mod not in the list', 'zz', 'unica', 'Se instaló el mod. Pruébalo en el juego; si algo falla, quítalo desde aquí.'],
  ])('install: %s', (_n, id, variant, text) => expect(installedMessage(snap, id, variant)).toBe(text));

  const result = (over: Partial<UninstallResult>): UninstallResult => ({
    snapshot: snap, modified: [], missing: [], restored: [], restoreFailed: [], ...over,
  });
  it.each([
    ['plain', result({ missing: ['gone.asi'] }), 'ok', 'Se quitó ENB.'],
    ['restored one, failed another', result({ restored: ['a.txd'], restoreFailed: ['b.txd'] }), 'warn',
      'Se quitó ENB. Se restauró el original de a.txd. No se pudo restaurar b.txd: verifica tu GTA en Seguridad.'],
    ['deleted changed files', result({ restored: ['a.txd', 'c.txd'], modified: ['enb.ini'] }), 'ok',
      'Se quitó ENB. Se restauró el original de a.txd, c.txd. También se borró enb.ini, que habías cambiado.'],
  ])('removal: %s', (_n, r, tone, text) => expect(removedMessage('ENB', r)).toEqual({ tone, text }));
});
