import { describe, expect, it } from 'vitest';

import type { GamePackageSnapshot, LauncherSnapshot } from '../types';
import { gigabytes, rankText } from './format';
import { fill } from './messages';
import {
  blocksKey,
  componentsDot,
  footerVersion,
  gameGateShown,
  gameReady,
  packageProgressText,
  playDisabled,
  playHint,
  progressWidth,
  statusCards,
} from './rules';
import { applyInfo, DEFAULT_SNAPSHOT } from './store';
import { TEXTS } from './texts';
import { updateLine } from './settings';

const snap = (server: Partial<LauncherSnapshot['server']>, security: Partial<LauncherSnapshot['security']>): LauncherSnapshot => ({
  ...DEFAULT_SNAPSHOT,
  server: { ...DEFAULT_SNAPSHOT.server, ...server },
  security: { ...DEFAULT_SNAPSHOT.security, ...security },
});

describe('status cards', () => {
  it.each([
    ['online with ping', snap({ state: 'online', pingMs: 42, players: 182, maxPlayers: 500, version: 'open.mp 1.4' }, { state: 'verified', manifestVersion: 7 }),
      [['En línea', '42 ms de ping', 'positive'], ['182 / 500', 'open.mp 1.4', 'accent'], ['Verificado', 'Aún no se ha revisado', 'positive'], ['Activo', 'Política de seguridad v7', 'positive']]],
    ['checking is red', snap({ state: 'checking', players: 3 }, { state: 'scanning' }),
      [['Conectando', 'Ping no disponible', 'negative'], ['— / —', 'Versión no disponible', 'accent'], ['Revisando', 'Aún no se ha revisado', 'neutral'], ['En espera', 'Política pendiente', 'neutral']]],
    ['offline and failed', snap({ state: 'offline', pingMs: 0 }, { state: 'failed', manifestVersion: null }),
      [['Fuera de línea', '0 ms de ping', 'negative'], ['— / —', 'Versión no disponible', 'accent'], ['Con problemas', 'Aún no se ha revisado', 'negative'], ['En espera', 'Política pendiente', 'neutral']]],
    ['unknown state', snap({}, { state: 'unknown', manifestVersion: 3 }),
      [['Conectando', 'Ping no disponible', 'negative'], ['— / —', 'Versión no disponible', 'accent'], ['Sin verificar', 'Aún no se ha revisado', 'neutral'], ['En espera', 'Política de seguridad v3', 'neutral']]],
  ] as const)('%s', (_name, snapshot, expected) => {
    expect(statusCards(snapshot).map((c) => [c.value, c.detail, c.tone])).toEqual(expected);
  });

  it('shows the last scan as local date and time', () => {
    const [, , game] = statusCards(snap({}, { lastScan: '2026-12-15T20:00:00Z' }), 'es-ES');
    expect(game.detail).toBe(`Última revisión: ${new Date('2026-12-15T20:00:00Z').toLocaleString('es-ES')}`);
  });
});

describe('Play', () => {
  const base = { busy: false, serverState: 'online', securityState: 'verified', gameReady: true, missingComponents: false } as const;
  it.each([
    ['ready', {}, false, 'protected'],
    ['busy', { busy: true }, true, 'protected'],
    ['server offline', { serverState: 'offline' }, true, 'protected'],
    ['server checking', { serverState: 'checking' }, false, 'protected'],
    ['not verified', { securityState: 'unknown' }, true, 'verify'],
    ['not verified while busy', { securityState: 'failed', busy: true }, true, 'protected'],
    ['game not ready', { gameReady: false }, true, 'protected'],
    ['components missing and unverified', { missingComponents: true, securityState: 'unknown' }, true, 'components'],
  ] as const)('%s', (_name, over, disabled, hint) => {
    const inputs = { ...base, ...over };
    expect(playDisabled(inputs)).toBe(disabled);
    expect(playHint(inputs)).toBe(hint);
  });
});

describe('game gate and readiness', () => {
  const pkg = (over: Partial<GamePackageSnapshot>): GamePackageSnapshot => ({
    configured: true, state: 'verified', installation: null, installedByLauncher: false, totalBytes: null,
    missing: 0, modified: 0, extraCount: 0, suggestedPath: '', freeBytes: null, ...over,
  });
  it.each([
    ['no package snapshot', null, false, true],
    ['not configured', pkg({ configured: false, state: 'notInstalled' }), false, true],
    ['not installed', pkg({ state: 'notInstalled' }), true, false],
    ['foreign folder needs repair', pkg({ state: 'needsRepair' }), true, false],
    ['own folder needs repair', pkg({ state: 'needsRepair', installedByLauncher: true }), false, false],
    ['unavailable', pkg({ state: 'unavailable' }), false, false],
    ['verified', pkg({}), false, true],
  ] as const)('%s', (_name, p, gate, ready) => {
    expect(gameGateShown(p)).toBe(gate);
    expect(gameReady(p)).toBe(ready);
  });

  it.each([
    [null, null],
    [[{ state: 'installed', required: true }], null],
    [[{ state: 'outdated', required: false }], 'amber'],
    [[{ state: 'outdated', required: false }, { state: 'missing', required: true }], 'red'],
  ] as const)('components dot %#', (list, dot) => {
    expect(componentsDot(list as never)).toBe(dot);
  });
});

describe('sizes, progress and ranks', () => {
  it.each([
    [120_000_000_000, '111,8 GB'],
    [5_576_000_000, '5,2 GB'],
    [1024 ** 3, '1 GB'],
    [0, '0 GB'],
  ])('%d bytes', (bytes, text) => {
    expect(gigabytes(bytes)).toBe(text);
  });

  it.each([
    [{ phase: 'download', done: 0, total: 0 }, 0, 'Descargando · 0 GB de 0 GB'],
    [{ phase: 'download', done: 5, total: 4 }, 100, 'Descargando · 0 GB de 0 GB'],
    [{ phase: 'verify', done: 1024 ** 3, total: 4 * 1024 ** 3 }, 25, 'Revisando tu GTA · 1 GB de 4 GB'],
    [{ phase: 'quarantine', done: 1, total: 3 }, 33, 'Apartando archivos que no son del juego…'],
    [{ phase: 'apply', done: 0, total: 1790 }, 0, 'Colocando los archivos en su lugar…'],
  ] as const)('%o', (p, width, text) => {
    expect(progressWidth(p)).toBe(width);
    expect(packageProgressText(p)).toBe(text);
  });

  it.each([
    [null, 'Sin sesión'],
    [-1, 'Jugador'],
    [0, 'Jugador'],
    [1, 'Profesor'],
    [5, 'Administrador'],
    [7, 'Encargado de staff'],
    [8, 'GM'],
    [9, 'GM'],
    [12, 'Staff (nivel 12)'],
  ])('rank of level %s', (level, text) => {
    const account = level === null ? null : { username: 'J', adminLevel: level, isServerDeveloper: false, expiresAt: '' };
    expect(rankText(account)).toBe(text);
  });
});

describe('key guard', () => {
  const k = (key: string, mods: string = '') => ({
    key, ctrlKey: mods.includes('c'), metaKey: mods.includes('m'), shiftKey: mods.includes('s'), altKey: mods.includes('a'),
  });
  it.each([
    [k('F5'), true], [k('F12'), true], [k('f7'), true], [k('BrowserBack'), true], [k('BrowserRefresh'), true],
    [k('ArrowLeft', 'a'), true], [k('Home', 'a'), true], [k('ArrowLeft', 'ac'), false],
    [k('R', 'cs'), true], [k('I', 'cs'), true], [k('j', 'ms'), true], [k('C', 'cs'), true], [k('V', 'cs'), false],
    [k('r', 'c'), true], [k('p', 'c'), true], [k('s', 'm'), true], [k('o', 'c'), true], [k('n', 'c'), true],
    [k('c', 'c'), false], [k('v', 'c'), false], [k('a', 'c'), false], [k('x', 'c'), false],
    [k('r'), false], [k('Enter'), false], [k('ArrowLeft'), false],
  ])('%o', (press, blocked) => {
    expect(blocksKey(press)).toBe(blocked);
  });
});

describe('page texts with values', () => {
  // Each text that carries a value, as the page fills it.
  const filled: Record<string, () => string> = {
    updateInstalling: () => fill(TEXTS.updateInstalling, { version: '1.0.19' }),
    restored: () => applyInfo({ snapshot: {} as never, restored: ['a'], quarantined: [], quarantineDir: null })!.text,
    quarantined: () => applyInfo({ snapshot: {} as never, restored: [], quarantined: ['a'], quarantineDir: 'q' })!.text,
    quarantineDetail: () => applyInfo({ snapshot: {} as never, restored: [], quarantined: ['a'], quarantineDir: 'q' })!.detail!,
    footerVersion: () => footerVersion('Quenmar', '1.0.18'),
    footerSigned: () => footerVersion('Quenmar', null),
    ping: () => statusCards(snap({ pingMs: 9 }, {}))[0].detail,
    players: () => statusCards(snap({ players: 1, maxPlayers: 2 }, {}))[1].value,
    lastScan: () => statusCards(snap({}, { lastScan: '2026-01-01T00:00:00Z' }))[2].detail,
    policyVersion: () => statusCards(snap({}, { manifestVersion: 4 }))[3].detail,
    staffLevel: () => rankText({ username: 'J', adminLevel: 40, isServerDeveloper: false, expiresAt: '' }),
    loginKicker: () => fill(TEXTS.loginKicker, { productName: 'Quenmar' }),
    settingsUpdateInstalling: () => updateLine({ available: true, version: '1.1', required: false, notes: null }, true),
    settingsUpdatePending: () => updateLine({ available: true, version: '1.1', required: false, notes: null }, false),
  };

  it('every text with a placeholder is filled by the page', () => {
    const withValues = Object.entries(TEXTS).filter(([, t]) => /\{\w+\}/.test(t)).map(([key]) => key);
    expect(Object.keys(filled).sort()).toEqual(withValues.sort());
    for (const [key, make] of Object.entries(filled)) expect(make(), key).not.toMatch(/[{}]/);
  });

  it('joins the apply sentences and names the quarantine', () => {
    expect(applyInfo({ snapshot: {} as never, restored: Array(1790).fill('f'), quarantined: [], quarantineDir: null }))
      .toEqual({ text: 'Se descargaron y colocaron 1790 archivos del GTA.' });
    expect(applyInfo({ snapshot: {} as never, restored: ['a', 'b'], quarantined: ['c'], quarantineDir: 'C:\\q' })).toEqual({
      text: 'Se descargaron y colocaron 2 archivos del GTA. Se apartaron 1 archivos que no son del juego.',
      detail: 'Están guardados en C:\\q',
    });
    expect(applyInfo({ snapshot: {} as never, restored: [], quarantined: [], quarantineDir: 'C:\\q' })).toBeNull();
  });
});
