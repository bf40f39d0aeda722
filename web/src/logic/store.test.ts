import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { PageBridge } from '../bridge/types';
import type { GamePackageSnapshot, LauncherSnapshot } from '../types';
import {
  DEFAULT_SNAPSHOT,
  gameFolderOf,
  isBusy,
  isMainViewBusy,
  loginGateShown,
  PageStore,
} from './store';

// A bridge whose operations answer from per-test rules; `hold` makes an operation wait until
// the test settles it, so overlaps and orders can be set up exactly.
type Rule = (...args: unknown[]) => unknown;
class FakeBridge {
  calls: { op: string; args: unknown[] }[] = [];
  rules: Record<string, Rule> = {};
  held = new Map<string, { resolve(v: unknown): void; reject(e: unknown): void }[]>();

  hold(op: string) {
    this.rules[op] = () => new Promise((resolve, reject) => {
      const list = this.held.get(op) ?? [];
      list.push({ resolve, reject });
      this.held.set(op, list);
    });
  }
  settle(op: string, ok: boolean, value: unknown) {
    const next = this.held.get(op)?.shift();
    if (!next) throw new Error(`${op} is not waiting`);
    if (ok) next.resolve(value);
    else next.reject(value);
  }
  ops() {
    return this.calls.map((c) => c.op);
  }
  asBridge(): PageBridge {
    return new Proxy({} as PageBridge, {
      get: (_t, op: string) => (...args: unknown[]) => {
        this.calls.push({ op, args });
        const rule = this.rules[op];
        if (!rule) return Promise.resolve(null);
        try {
          return Promise.resolve(rule(...args));
        } catch (e) {
          return Promise.reject(e);
        }
      },
    });
  }
}

const reject = (error: unknown) => () => Promise.reject(error);

const snapshot = (over: Partial<LauncherSnapshot> = {}): LauncherSnapshot => ({
  ...DEFAULT_SNAPSHOT,
  server: { state: 'online', players: 10, maxPlayers: 500, pingMs: 40, version: 'v' },
  installation: { path: 'C:\\GTA', gameVersion: null, clientVersion: null },
  security: { state: 'verified', manifestVersion: 3, lastScan: null },
  ...over,
});
const pkg = (over: Partial<GamePackageSnapshot> = {}): GamePackageSnapshot => ({
  configured: true, state: 'verified', installation: 'C:\\GTA', installedByLauncher: true, totalBytes: 10,
  missing: 0, modified: 0, extraCount: 0, suggestedPath: 'C:\\Juegos\\Quenmar', freeBytes: null, ...over,
});
const account = { username: 'Juan_Perez', adminLevel: 0, isServerDeveloper: false, expiresAt: '2000-01-01T00:00:00Z' };

let fake: FakeBridge;
let hidden: boolean;
let store: PageStore;

function healthyRules() {
  fake.rules = {
    getSnapshot: () => snapshot(),
    getAccount: () => account,
    getComponents: () => [],
    checkUpdate: () => ({ available: false, version: null, required: false, notes: null }),
    refreshServerStatus: () => snapshot(),
    refreshManifest: () => snapshot(),
    getGamePackage: () => pkg(),
    startScan: () => snapshot(),
    getSelfIntegrity: () => ({ launcherVersion: '1.0.18' }),
    getMods: () => ({ installation: 'C:\\GTA', gameRunning: false, mods: [] }),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  fake = new FakeBridge();
  hidden = false;
  healthyRules();
  store = new PageStore(fake.asBridge(), { now: () => Date.now(), hidden: () => hidden });
});
afterEach(() => {
  store.dispose();
  vi.useRealTimers();
});

const settled = () => vi.advanceTimersByTimeAsync(0);

describe('start-up', () => {
  it('runs every step in order and ends idle', async () => {
    expect(isBusy(store.getState())).toBe(true);
    await store.startUp();
    const ops = fake.ops().filter((o) => o !== 'getMods');
    expect(ops).toEqual([
      'getSnapshot', 'getAccount', 'getComponents', 'checkUpdate', 'refreshServerStatus', 'refreshManifest',
      'getGamePackage', 'startScan', 'getSelfIntegrity',
    ]);
    expect(fake.calls.find((c) => c.op === 'getGamePackage')!.args[0]).toBe(false);
    const s = store.getState();
    expect(isBusy(s)).toBe(false);
    expect(s.account).toEqual(account);
    expect(s.selfIntegrity).toEqual({ launcherVersion: '1.0.18' });
    expect(s.notice).toBeNull();
  });

  it.each([
    ['the snapshot', 'getSnapshot'],
    ['the account', 'getAccount'],
  ])('stops when %s cannot be read', async (_name, op) => {
    fake.rules[op] = reject('SNAPSHOT_LOCK_FAILED');
    await store.startUp();
    const s = store.getState();
    expect(s.notice).toBe('Los servicios del launcher no están disponibles.');
    expect(fake.ops()).not.toContain('checkUpdate');
    expect(isBusy(s)).toBe(false);
    expect(loginGateShown(s)).toBe(true);
    if (op === 'getSnapshot') expect(s.snapshot).toBe(DEFAULT_SNAPSHOT);
  });

  it.each([
    ['1.0.19', 'UPDATE_INSTALL_FAILED', 'No se pudo instalar la actualización. Reinicia el launcher e inténtalo de nuevo.'],
    [null, null, 'Instalando la versión verificada nueva del launcher...'],
    ['1.0.19', null, 'Instalando la versión verificada 1.0.19 del launcher...'],
  ])('an available update %s is installed and nothing else runs', async (version, failure, notice) => {
    fake.rules.checkUpdate = () => ({ available: true, version, required: false, notes: null });
    if (failure) fake.rules.installUpdate = reject(failure);
    await store.startUp();
    const s = store.getState();
    expect(s.notice).toBe(notice);
    expect(s.snapshot.security.state).toBe('failed');
    for (const op of ['refreshServerStatus', 'refreshManifest', 'getGamePackage', 'getSelfIntegrity']) {
      expect(fake.ops()).not.toContain(op);
    }
  });

  it('goes on past a failed update check and a failed manifest refresh', async () => {
    fake.rules.checkUpdate = reject('UPDATE_CHECK_FAILED');
    fake.hold('refreshManifest');
    const running = store.startUp();
    await settled();
    expect(store.getState().notice).toBe(
      'No se pudo verificar el servicio de actualizaciones. Revisando la política de seguridad...');
    fake.hold('getGamePackage');
    fake.settle('refreshManifest', false, 'MANIFEST_UNAVAILABLE');
    await settled();
    expect(store.getState().notice).toBe('No se pudo descargar la política de seguridad. Por ahora no puedes jugar en línea.');
    fake.settle('getGamePackage', true, pkg({ state: 'notInstalled' }));
    await running;
    expect(fake.ops()).toContain('getSelfIntegrity');
  });

  it.each([
    ['update check', 'verified', 'checkUpdate', 'No se pudo verificar el servicio de actualizaciones. Revisando la política de seguridad...'],
    ['manifest refresh', 'verified', 'refreshManifest', 'No se pudo descargar la política de seguridad. Por ahora no puedes jugar en línea.'],
    ['manifest refresh', 'needsRepair', 'refreshManifest', 'No se pudo descargar la política de seguridad. Por ahora no puedes jugar en línea.'],
  ])('the warning of a failed %s outlives the repair and scan of a package found %s', async (_n, state, op, notice) => {
    fake.rules[op] = reject('FAILED');
    fake.rules.getGamePackage = () => pkg({ state: state as GamePackageSnapshot['state'] });
    fake.rules.repairGamePackage = () => ({ snapshot: pkg(), restored: [], quarantined: [], quarantineDir: null });
    await store.startUp();
    expect(fake.ops()).toContain('startScan');
    expect(store.getState().notice).toBe(notice);
  });

  it('a scan clears the notice of an earlier scan, and no other', async () => {
    await store.startUp();
    fake.rules.startScan = reject('GAME_INSTALLATION_INVALID');
    await store.scan();
    expect(store.getState().notice).toBe('No se encontró tu GTA. Elige su carpeta en Ajustes.');
    fake.hold('startScan');
    const again = store.scan();
    expect(store.getState().notice).toBeNull();
    fake.settle('startScan', true, snapshot());
    await again;
    fake.rules.startScan = () => snapshot();
    fake.rules.checkUpdate = reject('UPDATE_CHECK_FAILED');
    await store.manualUpdateCheck();
    const failed = store.getState().notice;
    expect(failed).toBe('No se pudo verificar el servicio de actualizaciones.');
    await store.scan();
    expect(store.getState().notice).toBe(failed);
  });

  it('takes only the server from the status answer and ignores its failure', async () => {
    fake.rules.refreshServerStatus = () => snapshot({ nickname: 'other', server: { ...snapshot().server, players: 99 } });
    fake.hold('refreshManifest');
    const running = store.startUp();
    await settled();
    expect(store.getState().snapshot.server.players).toBe(99);
    expect(store.getState().snapshot.nickname).not.toBe('other');
    fake.settle('refreshManifest', true, snapshot());
    await running;
    fake.rules.refreshServerStatus = reject('SERVER_QUERY_FAILED');
    await store.poll();
    expect(store.getState().snapshot.server.players).toBe(10);
  });

  it('reads the components in the background and marks a failure', async () => {
    fake.rules.getComponents = reject('COMPONENTS_CHECK_FAILED');
    await store.startUp();
    expect(store.getState().checkFailed).toBe(true);
  });

  it.each([
    ['unavailable', pkg({ state: 'unavailable' }), 'No se pudo conectar con el servidor de descargas para verificar tu GTA. Revisa tu conexión.', []],
    ['needs repair in its own folder', pkg({ state: 'needsRepair', installedByLauncher: true }), null, ['repairGamePackage']],
    ['needs repair in a foreign folder', pkg({ state: 'needsRepair', installedByLauncher: false }), null, []],
    ['not installed', pkg({ state: 'notInstalled' }), null, []],
  ])('a package that is %s', async (_name, answer, notice, extra) => {
    fake.rules.getGamePackage = () => answer;
    fake.rules.repairGamePackage = () => ({ snapshot: pkg({ state: 'needsRepair' }), restored: [], quarantined: [], quarantineDir: null });
    await store.startUp();
    expect(store.getState().notice).toBe(notice);
    const after = fake.ops().slice(fake.ops().indexOf('getGamePackage') + 1).filter((o) => !['getSelfIntegrity', 'getMods', 'getSnapshot'].includes(o));
    expect(after).toEqual(extra);
    if (extra.length) expect(fake.calls.find((c) => c.op === 'repairGamePackage')!.args[0]).toBe(false);
  });

  it('handles a snapshot without an installation', async () => {
    fake.rules.getSnapshot = () => snapshot({ installation: null });
    fake.rules.refreshManifest = () => snapshot({ installation: null });
    fake.rules.getGamePackage = reject('GAME_PACKAGE_IN_USE:');
    await store.startUp();
    const s = store.getState();
    expect(s.reason).toEqual({ kind: 'blocked' });
    expect(gameFolderOf(s)).toBeNull();
    expect(fake.ops()).not.toContain('getMods');
  });
});

describe('failure routing', () => {
  beforeEach(async () => {
    await store.startUp();
  });

  it.each([
    ['GAME_PACKAGE_REMOVED:samp.dll', { kind: 'removed', file: 'samp.dll' }, null],
    ['GAME_PACKAGE_ACCESS_DENIED:gta3.img', { kind: 'blocked', file: 'gta3.img' }, null],
    ['GAME_PACKAGE_GAME_RUNNING', null, 'El GTA está abierto y hay que cerrarlo para instalar o reparar.'],
    ['GAME_PACKAGE_DISK_FULL', null, 'No hay espacio suficiente en el disco. Libera espacio o elige otra carpeta.'],
  ])('a package check failing with %s', async (error, reason, notice) => {
    fake.rules.getGamePackage = reject(error);
    await store.packageCheck(true);
    const s = store.getState();
    expect(s.reason).toEqual(reason);
    expect(s.notice).toBe(notice);
    expect(s.closeRetry).toBeNull();
  });

  it.each([
    ['GAME_PACKAGE_GAME_RUNNING', true],
    ['GAME_PACKAGE_GAME_RUNNING:x', false],
    ['GAME_PACKAGE_BUSY', false],
  ])('an install failing with %s offers to close the game: %s', async (error, offered) => {
    fake.rules.installGamePackage = reject(error);
    await store.installPackage('D:\\Juegos');
    const s = store.getState();
    expect(s.closeRetry !== null && s.closeRetry.text === s.notice).toBe(offered);
  });

  it('closes the game and runs the install again', async () => {
    fake.rules.installGamePackage = reject('GAME_PACKAGE_GAME_RUNNING');
    await store.installPackage('D:\\Juegos');
    fake.rules.installGamePackage = () => ({ snapshot: pkg(), restored: ['a'], quarantined: [], quarantineDir: null });
    fake.hold('closeGame');
    const closing = store.closeAndContinue();
    expect(store.getState().closingGame).toBe(true);
    fake.settle('closeGame', true, null);
    await closing;
    await settled();
    const s = store.getState();
    expect(s.closingGame).toBe(false);
    expect(s.notice).toBeNull();
    expect(s.closeRetry).toBeNull();
    expect(fake.calls.filter((c) => c.op === 'installGamePackage').map((c) => c.args[0])).toEqual(['D:\\Juegos', 'D:\\Juegos']);
    expect(s.info).toEqual({ text: 'Se descargaron y colocaron 1 archivos del GTA.' });
  });

  it('says so when the game cannot be closed', async () => {
    fake.rules.installGamePackage = reject('GAME_PACKAGE_GAME_RUNNING');
    await store.installPackage('D:\\Juegos');
    fake.rules.closeGame = reject('GAME_STILL_RUNNING');
    await store.closeAndContinue();
    const s = store.getState();
    expect(s.notice).toBe(
      'No se pudo cerrar el GTA (quizás se abrió como administrador). Ciérralo desde el Administrador de tareas y vuelve a intentarlo.');
    expect(s.closeRetry).toBeNull();
  });

  it('a scan failure of a worker opens the help instead of a notice', async () => {
    fake.rules.startScan = reject('SCAN_WORKER_FAILED:io');
    await store.scan();
    expect(store.getState().reason).toEqual({ kind: 'blocked' });
    expect(store.getState().notice).toBeNull();
    expect(store.getState().scanProgress).toBeNull();
  });

  it('a snapshot with an unreadable file opens the help', async () => {
    fake.rules.startScan = () => snapshot({
      security: { state: 'failed', manifestVersion: 3, lastScan: null, detection: { detectionId: 'D1', category: 'FILE_INACCESSIBLE', message: 'm' } },
    });
    await store.scan();
    expect(store.getState().reason).toEqual({ kind: 'blocked' });
  });

  it('verify checks the configured package in full, or scans when there is none', async () => {
    fake.calls = [];
    await store.verify();
    expect(fake.calls[0]).toEqual({ op: 'getGamePackage', args: [true, expect.any(Function)] });
    fake.rules.getGamePackage = () => pkg({ configured: false });
    await store.packageCheck(false);
    fake.calls = [];
    await store.verify();
    expect(fake.ops()).toEqual(['startScan']);
  });
});

describe('stall watchdog', () => {
  it('opens the help after 30 s without progress and closes it with the next one', async () => {
    await store.startUp();
    let progress: ((p: unknown) => void) | undefined;
    fake.rules.startScan = (cb) => {
      progress = cb as (p: unknown) => void;
      return new Promise(() => {});
    };
    void store.scan();
    await vi.advanceTimersByTimeAsync(28_000);
    expect(store.getState().reason).toBeNull();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(store.getState().reason).toEqual({ kind: 'stalled', phase: 'scan' });
    progress!({ stage: 'hash', checked: 1, total: 2, percent: 50 });
    expect(store.getState().reason).toBeNull();
  });

  it('names the package phase and keeps a blocked reason through new progress', async () => {
    await store.startUp();
    let progress: ((p: unknown) => void) | undefined;
    fake.hold('installGamePackage');
    fake.rules.installGamePackage = (_t, cb) => {
      progress = cb as (p: unknown) => void;
      return new Promise(() => {});
    };
    void store.installPackage('D:\\Q');
    progress!({ phase: 'download', done: 1, total: 10 });
    await vi.advanceTimersByTimeAsync(31_000);
    expect(store.getState().reason).toEqual({ kind: 'stalled', phase: 'download' });
    store.clearReason();
    store.routeFailure('GAME_PACKAGE_REMOVED:x', '');
    progress!({ phase: 'download', done: 2, total: 10 });
    expect(store.getState().reason).toEqual({ kind: 'removed', file: 'x' });
  });
});

describe('server polling', () => {
  beforeEach(async () => {
    await store.startUp();
    fake.calls = [];
  });
  const polls = () => fake.ops().filter((o) => o === 'refreshServerStatus').length;

  it('polls every 30 s while visible and skips ticks while hidden', async () => {
    const target = new EventTarget();
    store.startPolling(target as never);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(polls()).toBe(1);
    hidden = true;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls()).toBe(1);
  });

  it('polls on focus only after 5 s, turning an offline server to checking first', async () => {
    fake.rules.refreshServerStatus = () => snapshot({ server: { ...snapshot().server, state: 'offline' } });
    const target = new EventTarget();
    store.startPolling(target as never);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(store.getState().snapshot.server.state).toBe('offline');
    await vi.advanceTimersByTimeAsync(4_000);
    target.dispatchEvent(new Event('focus'));
    expect(polls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1_000);
    fake.hold('refreshServerStatus');
    target.dispatchEvent(new Event('focus'));
    expect(store.getState().snapshot.server.state).toBe('checking');
    // At most one poll is in flight.
    target.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(6_000);
    target.dispatchEvent(new Event('focus'));
    expect(polls()).toBe(2);
  });
});

describe('Play', () => {
  beforeEach(async () => {
    await store.startUp();
  });

  it('launches with an account whose expiry has passed on the PC clock: the core decides', async () => {
    expect(new Date(account.expiresAt).getTime()).toBeLessThan(Date.now());
    await store.play();
    expect(fake.ops()).toContain('play');
    expect(store.getState().account).toEqual(account);
  });

  it.each([
    ['ACCOUNT_LOGIN_EXPIRED', 'Tu sesión del launcher expiró. Vuelve a iniciar sesión para jugar.', true],
    ['ACCOUNT_LOGIN_REQUIRED', 'Inicia sesión en el launcher para jugar.', true],
    ['GAME_START_FAILED', 'No se pudo abrir SA-MP. Verifica tu GTA en Seguridad y vuelve a intentarlo.', false],
  ])('a launch refused with %s', async (error, notice, dropsAccount) => {
    fake.rules.play = reject(error);
    await store.play();
    const s = store.getState();
    expect(s.notice).toBe(notice);
    expect(s.account === null).toBe(dropsAccount);
    expect(isBusy(s)).toBe(false);
    expect(s.reason).toBeNull();
  });

  it('reads the snapshot again only after GAME_NOT_VERIFIED', async () => {
    fake.rules.play = reject('GAME_NOT_VERIFIED');
    fake.calls = [];
    await store.play();
    expect(fake.ops()).toEqual(['play', 'getSnapshot']);
    fake.rules.play = reject('GAME_NOT_VERIFIED:x');
    fake.calls = [];
    await store.play();
    expect(fake.ops()).toEqual(['play']);
  });

  it('without an account launches nothing and asks for the login', async () => {
    await store.logout();
    fake.calls = [];
    await store.play();
    expect(fake.ops()).toEqual([]);
    expect(store.getState().notice).toBe('Tu sesión del launcher expiró. Vuelve a iniciar sesión para jugar.');
    expect(loginGateShown(store.getState())).toBe(true);
  });

  it('stays busy until the last of two overlapping operations ends', async () => {
    fake.hold('play');
    fake.hold('startScan');
    const launching = store.play();
    const scanning = store.scan();
    fake.settle('startScan', true, snapshot());
    await scanning;
    expect(isBusy(store.getState())).toBe(true);
    fake.settle('play', true, null);
    await launching;
    expect(isBusy(store.getState())).toBe(false);
  });
});

describe('account', () => {
  it('keeps the login gate closed while an operation runs after a logout', async () => {
    await store.startUp();
    fake.hold('startScan');
    const scanning = store.scan();
    await store.logout();
    expect(store.getState().account).toBeNull();
    expect(loginGateShown(store.getState())).toBe(false);
    fake.settle('startScan', true, snapshot());
    await scanning;
    expect(loginGateShown(store.getState())).toBe(true);
    expect(store.getState().view).toBe('dashboard');
  });

  it('keeps the login gate closed during a background package check', async () => {
    fake.rules.getAccount = () => null;
    await store.startUp();
    expect(loginGateShown(store.getState())).toBe(true);
    fake.hold('getGamePackage');
    const checking = store.packageCheck(false);
    expect(isMainViewBusy(store.getState())).toBe(true);
    expect(loginGateShown(store.getState())).toBe(false);
    fake.settle('getGamePackage', true, pkg({ state: 'unavailable' }));
    await checking;
    expect(loginGateShown(store.getState())).toBe(true);
  });

  it('signs in, reads the snapshot, and passes a refusal on unchanged', async () => {
    fake.rules.getAccount = () => null;
    fake.rules.loginAccount = () => account;
    await store.startUp();
    fake.calls = [];
    await store.login('Juan_Perez', ' pw ');
    expect(fake.calls).toEqual([{ op: 'loginAccount', args: ['Juan_Perez', ' pw '] }, { op: 'getSnapshot', args: [] }]);
    expect(store.getState().account).toEqual(account);
    await store.logout();
    fake.rules.loginAccount = reject('ACCOUNT_BANNED');
    await expect(store.login('Juan_Perez', 'x')).rejects.toBe('ACCOUNT_BANNED');
    expect(store.getState().loginBusy).toBe(false);
    expect(store.getState().account).toBeNull();
  });

  it('a failed logout changes nothing', async () => {
    await store.startUp();
    store.navigate('settings');
    fake.rules.logoutAccount = reject('ACCOUNT_SESSION_LOCK_FAILED');
    await store.logout();
    expect(store.getState().account).toEqual(account);
    expect(store.getState().view).toBe('settings');
  });
});

describe('notices', () => {
  it('an info notice clears itself after 20 s', async () => {
    await store.startUp();
    fake.rules.installGamePackage = () => ({ snapshot: pkg({ state: 'needsRepair' }), restored: ['a'], quarantined: [], quarantineDir: null });
    await store.installPackage('D:\\Q');
    expect(store.getState().info).not.toBeNull();
    await vi.advanceTimersByTimeAsync(19_999);
    expect(store.getState().info).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState().info).toBeNull();
  });

  it('the performance focus holds only on the settings view', () => {
    store.openPerformance();
    expect(store.getState()).toMatchObject({ view: 'settings', focusPerformance: true });
    store.navigate('dashboard');
    expect(store.getState().focusPerformance).toBe(false);
  });
});

describe('settings actions', () => {
  const prefs = DEFAULT_SNAPSHOT.preferences;

  it('two quick preference changes both reach the core, one after the other', async () => {
    fake.hold('updatePreferences');
    const first = store.changePreferences({ startMinimized: true });
    const second = store.changePreferences({ discordPresence: false });
    await settled();
    expect(fake.ops().filter((o) => o === 'updatePreferences')).toHaveLength(1);
    const sent1 = fake.calls.filter((c) => c.op === 'updatePreferences')[0].args[0];
    expect(sent1).toEqual({ ...prefs, startMinimized: true });
    fake.settle('updatePreferences', true, snapshot({ preferences: sent1 as typeof prefs }));
    await settled();
    const sent2 = fake.calls.filter((c) => c.op === 'updatePreferences')[1].args[0];
    expect(sent2).toEqual({ ...prefs, startMinimized: true, discordPresence: false });
    fake.settle('updatePreferences', true, snapshot({ preferences: sent2 as typeof prefs }));
    await Promise.all([first, second]);
    expect(store.getState().snapshot.preferences).toEqual(sent2);
  });

  it('two quick option bits are each worked out over the record asked for last', async () => {
    fake.hold('updatePreferences');
    const clear = (bit: number) => store.changePreferences((base) => ({ performanceOptions: base.performanceOptions & ~bit }));
    const both = Promise.all([clear(8), clear(4)]);
    await settled();
    fake.settle('updatePreferences', true, snapshot({ preferences: { ...prefs, performanceOptions: 23 } }));
    await settled();
    expect(fake.calls.filter((c) => c.op === 'updatePreferences').map((c) => (c.args[0] as typeof prefs).performanceOptions))
      .toEqual([23, 19]);
    fake.settle('updatePreferences', true, snapshot({ preferences: { ...prefs, performanceOptions: 19 } }));
    await both;
  });

  it.each([
    ['preference change', (s: PageStore) => s.changePreferences({ autoUpdate: false }), 'updatePreferences'],
    ['folder browse', (s: PageStore) => s.browseSettingsFolder(), 'browseInstallation'],
    ['cache reset', (s: PageStore) => s.resetScanCache(), 'resetScanCache'],
  ])('a failing %s says the operation could not be done safely', async (_n, run, op) => {
    fake.rules[op] = reject('INSTALLATION_INVALID');
    await run(store);
    expect(store.getState().notice).toBe('No se pudo completar la operación de forma segura.');
  });

  it.each([
    ['up to date', { available: false, version: null, required: false, notes: null }, null, false],
    ['available', { available: true, version: '1.1.0', required: false, notes: null }, null, false],
    ['required', { available: true, version: '1.1.0', required: true, notes: null },
      'Hay una actualización obligatoria del launcher. Instálala para poder jugar.', true],
    ['failing', null, 'No se pudo verificar el servicio de actualizaciones.', false],
  ])('manual update check, %s', async (_n, answer, notice, failed) => {
    fake.rules.checkUpdate = answer ? () => answer : reject('UPDATE_FAILED');
    await store.manualUpdateCheck();
    const s = store.getState();
    expect(s.notice).toBe(notice);
    expect(s.snapshot.security.state === 'failed').toBe(failed);
    expect(fake.ops()).not.toContain('installUpdate');
    expect(s.updateInstalling).toBe(false);
  });
});

describe('components install', () => {
  it('a game-running refusal offers close and retry, then reads the list again', async () => {
    fake.rules.installComponents = reject('GAME_SESSION_ACTIVE');
    await store.installComponents();
    const s = store.getState();
    expect(s.closeRetry).not.toBeNull();
    expect(s.notice).toBe(s.closeRetry!.text);
    expect(fake.ops().slice(-2)).toEqual(['installComponents', 'getComponents']);
    expect(s.componentsInstalling).toBe(false);
  });

  it('a success replaces the list with the result', async () => {
    const list = [{ id: 'dx', name: 'DirectX', state: 'installed' }];
    fake.rules.installComponents = () => ({ components: list, installed: ['DirectX'], failed: [], rebootRequired: false });
    await store.installComponents();
    expect(store.getState().components).toEqual(list);
    expect(store.getState().componentsResult?.installed).toEqual(['DirectX']);
    expect(fake.ops()).not.toContain('getComponents');
  });
});

describe('components read', () => {
  it('a refused read again forgets the list and marks the failure', async () => {
    await store.refreshComponents();
    expect(store.getState().components).not.toBeNull();
    fake.rules.getComponents = reject('COMPONENTS_CONFIGURATION_INVALID');
    await store.refreshComponents();
    expect([store.getState().components, store.getState().checkFailed]).toEqual([null, true]);
  });
});

describe('mods', () => {
  const variants = [
    { id: 'v0', name: 'Alta', recommended: false, downloadBytes: 10 },
    { id: 'v1', name: 'Media', recommended: true, downloadBytes: 5 },
  ];
  const modView = (over: Record<string, unknown> = {}) => ({
    id: 'enb', name: 'ENB', category: 'Gráficos', description: '', conflicts: [], recommendedWith: [], retired: false,
    variants, state: 'notInstalled', installedVariant: null, changedFiles: [], missingFiles: [], ...over,
  });
  const mods = (over: Record<string, unknown> = {}) => ({ installation: 'C:\\GTA', gameRunning: false, mods: [modView(over)] });

  beforeEach(async () => {
    fake.rules.getMods = () => mods();
    await store.startUp();
    await store.readMods();
    fake.calls = [];
  });

  it('installs with progress, says so, then re-verifies without waiting', async () => {
    const seen: number[] = [];
    let last: unknown = null;
    store.subscribe(() => {
      const p = store.getState().modsProgress;
      if (p && p !== last) seen.push(p.receivedBytes);
      last = p;
    });
    fake.rules.installMod = (_id, _v, onProgress) => {
      const emit = onProgress as (p: unknown) => void;
      for (const received of [4, 2, 12]) emit({ phase: 'download', modName: 'ENB', receivedBytes: received, totalBytes: 10 });
      return mods({ state: 'installed', installedVariant: 'v0' });
    };
    fake.hold('getGamePackage');
    await store.installMod('enb', 'v0');
    const s = store.getState();
    expect([fake.calls[0].op, ...fake.calls[0].args.slice(0, 2)]).toEqual(['installMod', 'enb', 'v0']);
    expect(seen).toEqual([4, 4, 10]);
    expect(s.modsMessage).toEqual({ tone: 'ok', text: 'Se instaló ENB (Alta). Pruébalo en el juego; si algo falla, quítalo desde aquí.' });
    expect(s.mods?.mods[0].state).toBe('installed');
    expect([s.busyModId, s.modsProgress]).toEqual([null, null]);
    // The re-verification runs on its own: the page forgets the verified state at once.
    expect(s.snapshot.security.state).toBe('unknown');
    expect(fake.ops()).toContain('getGamePackage');
    expect(fake.calls.find((c) => c.op === 'getGamePackage')!.args[0]).toBe(false);
  });

  it.each([
    ['MODS_CONFLICT:ReShade, SkyGfx', 'No se puede usar junto con ReShade, SkyGfx. Quítalo primero.'],
    ['MODS_WRITE_FAILED:', 'No se pudo escribir en la carpeta del GTA.'],
    ['MODS_ALREADY_INSTALLED', 'No se pudo completar la operación con el mod.'],
  ])('a refused install (%s) shows its text and reads the mods again', async (code, text) => {
    fake.rules.installMod = reject(code);
    await store.installMod('enb', 'v1');
    expect(store.getState().modsMessage).toEqual({ tone: 'error', text });
    expect(fake.ops()).toEqual(['installMod', 'getMods']);
    expect(store.getState().snapshot.security.state).toBe('verified');
  });

  it('removes, reports what was restored and what was not', async () => {
    fake.rules.uninstallMod = () => ({
      snapshot: mods(), modified: [], missing: ['x'], restored: ['a.txd'], restoreFailed: ['b.txd'],
    });
    await store.uninstallMod('enb');
    const s = store.getState();
    expect(s.modsMessage).toEqual({
      tone: 'warn',
      text: 'Se quitó ENB. Se restauró el original de a.txd. No se pudo restaurar b.txd: verifica tu GTA en Seguridad.',
    });
    expect(fake.ops()).toEqual(['uninstallMod', 'getGamePackage', 'startScan']);
  });

  it('a refused removal shows its text and reads the mods again', async () => {
    fake.rules.uninstallMod = reject('MODS_GAME_RUNNING');
    await store.uninstallMod('enb');
    expect(store.getState().modsMessage).toEqual({ tone: 'error', text: 'El GTA está abierto y hay que cerrarlo para instalar o quitar mods.' });
    expect(fake.ops()).toEqual(['uninstallMod', 'getMods']);
    expect(store.getState().closeRetry).toBeNull();
  });

  it('runs one operation at a time', async () => {
    fake.hold('installMod');
    const first = store.installMod('enb', 'v0');
    await store.uninstallMod('enb');
    await store.installMod('enb', 'v1');
    expect(store.getState().busyModId).toBe('enb');
    fake.settle('installMod', true, mods({ state: 'installed', installedVariant: 'v0' }));
    await first;
    expect(fake.ops().filter((o) => o === 'installMod' || o === 'uninstallMod')).toEqual(['installMod']);
  });

  it.each([
    ['closes', null, null],
    ['fails to close', 'GAME_STILL_RUNNING',
      'No se pudo cerrar el GTA (quizás se abrió como administrador). Ciérralo desde el Administrador de tareas y vuelve a intentarlo.'],
  ])('closing the game from the view %s, then reads the mods', async (_n, failure, text) => {
    if (failure) fake.rules.closeGame = reject(failure);
    await store.closeGameFromMods();
    const s = store.getState();
    expect(s.modsMessage).toEqual(text ? { tone: 'error', text } : null);
    expect(s.closingGame).toBe(false);
    expect(fake.ops()).toEqual(['closeGame', 'getMods']);
  });

  it('a failed read keeps the last cards', async () => {
    fake.rules.getMods = reject('MODS_CONFIGURATION_INVALID');
    await store.readMods();
    const s = store.getState();
    expect([s.loadFailed, s.mods?.mods.length]).toEqual([true, 1]);
  });
});
