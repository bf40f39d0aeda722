import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { launchMessage } from '../logic/messages';
import { createDemoBridge, demoPackage } from './demo';
import { createDesktopBridge } from './desktop';
import type { ShellInternals } from './shell';
import { BRIDGE_OPERATIONS } from './types';

// The shell's interface answering from a table; every call is recorded.
function installShell(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const shell: ShellInternals = {
    invoke: (cmd, args = {}) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) return Promise.resolve(null);
      try {
        return Promise.resolve(answer(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    subscribe: () => () => {},
  };
  (globalThis as { __QUENMAR_INTERNALS__?: ShellInternals }).__QUENMAR_INTERNALS__ = shell;
  return calls;
}

afterEach(() => {
  delete (globalThis as { __QUENMAR_INTERNALS__?: ShellInternals }).__QUENMAR_INTERNALS__;
});

const brand = { discordUrl: 'https://discord.gg/quenmar', webUrl: 'https://quenmar.com', adminUrl: '' };
const snapshotWith = (path: string | null) => ({ installation: path === null ? null : { path } });

describe('desktop bridge', () => {
  it('has every operation', () => {
    const bridge = createDesktopBridge(brand);
    expect(Object.keys(bridge).sort()).toEqual([...BRIDGE_OPERATIONS].sort());
    expect(BRIDGE_OPERATIONS).toHaveLength(33);
  });

  it.each([
    ['loginAccount', ['Juan_Perez', ' pw '], 'login_launcher_account', { username: 'Juan_Perez', password: ' pw ' }],
    ['setNickname', ['Juan'], 'set_nickname', { nickname: 'Juan' }],
    ['freeSpace', ['D:\\'], 'game_free_space', { path: 'D:\\' }],
    ['uninstallMod', ['enb'], 'uninstall_mod', { modId: 'enb' }],
    ['updatePreferences', [{ performanceMode: true }], 'update_launcher_preferences', { preferences: { performanceMode: true } }],
    ['getGamePackage', [true], 'get_game_package', { full: true }],
    ['repairGamePackage', [false], 'repair_game_package', { adopt: false }],
    ['installGamePackage', ['D:\\Q'], 'install_game_package', { target: 'D:\\Q' }],
    ['installMod', ['enb', 'v3'], 'install_mod', { modId: 'enb', variantId: 'v3' }],
    ['play', [], 'launch_game', {}],
    ['refreshManifest', [], 'refresh_security_manifest', {}],
    ['minimize', [], 'plugin:window|minimize', { label: 'main' }],
    ['close', [], 'plugin:window|close', { label: 'main' }],
  ] as const)('%s calls %s', async (op, args, cmd, expected) => {
    const calls = installShell({});
    const bridge = createDesktopBridge(brand) as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
    await bridge[op](...args);
    expect(calls).toEqual([{ cmd, args: expected }]);
  });

  it('passes a rejection on exactly as it came', async () => {
    installShell({ install_game_package: () => { throw 'GAME_PACKAGE_WRITE_FAILED:C:\\Juegos\\gta3.img'; } });
    await expect(createDesktopBridge(brand).installGamePackage('C:\\Juegos')).rejects.toBe(
      'GAME_PACKAGE_WRITE_FAILED:C:\\Juegos\\gta3.img');
  });

  it.each([
    ['a chosen folder is set', 'D:\\GTA', ['plugin:dialog|open', 'set_installation']],
    ['a cancelled dialog reads the snapshot', null, ['plugin:dialog|open', 'get_launcher_snapshot']],
  ])('browseInstallation: %s', async (_name, chosen, cmds) => {
    const calls = installShell({ 'plugin:dialog|open': () => chosen });
    await createDesktopBridge(brand).browseInstallation();
    expect(calls.map((c) => c.cmd)).toEqual(cmds);
    expect(calls[0].args).toEqual({ directory: true, multiple: false, title: 'Elige la carpeta de GTA San Andreas' });
    if (chosen) expect(calls[1].args).toEqual({ path: chosen });
  });

  it.each([
    ['D:\\Juegos\\Quenmar', 'D:\\Juegos\\Quenmar'],
    [null, null],
    [['a', 'b'], null],
  ])('chooseInstallFolder answers %s', async (answer, expected) => {
    const calls = installShell({ 'plugin:dialog|open': () => answer });
    await expect(createDesktopBridge(brand).chooseInstallFolder('C:\\Juegos')).resolves.toBe(expected);
    expect(calls[0].args).toEqual({ directory: true, multiple: false, title: 'Elige dónde instalar Quenmar', defaultPath: 'C:\\Juegos' });
  });

  it.each([
    ['C:\\GTA', ['get_launcher_snapshot', 'plugin:opener|reveal_item_in_dir']],
    [null, ['get_launcher_snapshot']],
  ])('openGameFolder with installation %s', async (path, cmds) => {
    const calls = installShell({ get_launcher_snapshot: () => snapshotWith(path) });
    await createDesktopBridge(brand).openGameFolder();
    expect(calls.map((c) => c.cmd)).toEqual(cmds);
    if (path) expect(calls[1].args).toEqual({ paths: [path] });
  });

  it('openGameFolder with no installation record at all does nothing', async () => {
    const calls = installShell({ get_launcher_snapshot: () => ({ installation: null }) });
    await expect(createDesktopBridge(brand).openGameFolder()).resolves.toBeUndefined();
    expect(calls.map((c) => c.cmd)).toEqual(['get_launcher_snapshot']);
  });

  it('opens the brand addresses, and nothing for an empty one', async () => {
    const calls = installShell({});
    const bridge = createDesktopBridge(brand);
    await bridge.openDiscord();
    await bridge.openWebsite();
    await bridge.openAdmin();
    expect(calls).toEqual([
      { cmd: 'plugin:opener|open_url', args: { url: 'https://discord.gg/quenmar' } },
      { cmd: 'plugin:opener|open_url', args: { url: 'https://quenmar.com' } },
    ]);
  });

  it('openLogs reveals the log folder, and nothing when it cannot be read', async () => {
    const calls = installShell({ get_log_directory: () => '/home/j/.local/share/x/logs' });
    await createDesktopBridge(brand).openLogs();
    expect(calls[1]).toEqual({ cmd: 'plugin:opener|reveal_item_in_dir', args: { paths: ['/home/j/.local/share/x/logs'] } });
    const failing = installShell({ get_log_directory: () => { throw 'SETTINGS_LOCK_FAILED'; } });
    await expect(createDesktopBridge(brand).openLogs()).rejects.toBe('SETTINGS_LOCK_FAILED');
    expect(failing).toHaveLength(1);
  });
});

describe('demo bridge', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('has every operation and answers without a shell', async () => {
    const bridge = createDemoBridge();
    expect(Object.keys(bridge).sort()).toEqual([...BRIDGE_OPERATIONS].sort());
    await expect(bridge.getAccount()).resolves.toBeNull();
    await expect(bridge.getGamePackage(false)).resolves.toEqual(demoPackage());
    await expect(bridge.chooseInstallFolder('x')).resolves.toBe('D:\\Juegos\\Quenmar');
    const renamed = await bridge.setNickname('Juan');
    expect(renamed.nickname).toBe('Juan');
    await expect(bridge.getSnapshot()).resolves.toMatchObject({ nickname: '' });
  });

  it('rejects Play with an error object, which shows the launch fallback', async () => {
    const failure = await createDemoBridge().play().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('Desktop bridge unavailable');
    expect(launchMessage(failure)).toBe('No se autorizó el inicio del juego. Verifica tu GTA en Seguridad y vuelve a intentarlo.');
  });

  it('installs the game in about two seconds with download and apply progress', async () => {
    const bridge = createDemoBridge();
    const seen: { phase: string; done: number; total: number }[] = [];
    const install = bridge.installGamePackage('D:\\Juegos\\Quenmar', (p) => seen.push(p));
    await vi.advanceTimersByTimeAsync(11 * 180 + 400);
    const result = await install;
    expect(seen.map((p) => [p.phase, p.done])).toEqual([
      ...Array.from({ length: 11 }, (_, k) => ['download', (5_576_000_000 * k) / 10]),
      ['apply', 0],
    ]);
    expect(result.restored).toHaveLength(1790);
    expect(result.restored[1789]).toBe('archivo-1789');
    expect(result.snapshot).toMatchObject({ state: 'verified', installation: 'D:\\Juegos\\Quenmar', installedByLauncher: true });
    await expect(bridge.getGamePackage(false)).resolves.toMatchObject({ state: 'verified' });
  });

  it('removes a retired mod from the list when it is uninstalled', async () => {
    const bridge = createDemoBridge();
    const removal = bridge.uninstallMod('skybox');
    await vi.advanceTimersByTimeAsync(500);
    const result = await removal;
    expect(result.snapshot.mods.map((m) => m.id)).not.toContain('skybox');
    const restoring = bridge.uninstallMod('resolucion-800x600');
    await vi.advanceTimersByTimeAsync(500);
    expect((await restoring).restored).toEqual(['models/fronten1.txd']);
  });
});
