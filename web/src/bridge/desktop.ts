// The desktop bridge: every operation over the shell's injected page-side interface.
import type { Brand } from '../brand';
import type { LauncherSnapshot } from '../types';
import { invoke, invokeWithProgress } from './shell';
import type { PageBridge } from './types';

const WINDOW = { label: 'main' };

function openFolderDialog(title: string, defaultPath?: string): Promise<unknown> {
  const options: Record<string, unknown> = { directory: true, multiple: false, title };
  if (defaultPath !== undefined) options.defaultPath = defaultPath;
  return invoke('plugin:dialog|open', options);
}

function reveal(path: string): Promise<void> {
  return invoke<void>('plugin:opener|reveal_item_in_dir', { paths: [path] });
}

async function openUrl(url: string): Promise<void> {
  if (url === '') return;
  await invoke('plugin:opener|open_url', { url });
}

export function createDesktopBridge(brand: Pick<Brand, 'discordUrl' | 'webUrl' | 'adminUrl'>): PageBridge {
  const getSnapshot = () => invoke<LauncherSnapshot>('get_launcher_snapshot');
  return {
    getSnapshot,
    getAccount: () => invoke('get_launcher_account'),
    loginAccount: (username, password) => invoke('login_launcher_account', { username, password }),
    logoutAccount: () => invoke('logout_launcher_account'),
    refreshServerStatus: () => invoke('refresh_server_status'),
    refreshManifest: () => invoke('refresh_security_manifest'),
    startScan: (onProgress) => invokeWithProgress('scan-progress', 'start_scan', {}, onProgress),
    play: async () => {
      await invoke('launch_game');
    },
    closeGame: async () => {
      await invoke('close_game');
    },
    browseInstallation: async () => {
      const chosen = await openFolderDialog('Elige la carpeta de GTA San Andreas');
      if (typeof chosen === 'string') return invoke<LauncherSnapshot>('set_installation', { path: chosen });
      return getSnapshot();
    },
    openGameFolder: async () => {
      const snapshot = await getSnapshot();
      const path = snapshot?.installation?.path;
      if (typeof path === 'string' && path !== '') await reveal(path);
    },
    openDiscord: () => openUrl(brand.discordUrl),
    openWebsite: () => openUrl(brand.webUrl),
    openAdmin: () => openUrl(brand.adminUrl),
    setNickname: (nickname) => invoke('set_nickname', { nickname }),
    checkUpdate: () => invoke('check_launcher_update'),
    installUpdate: () => invoke('install_launcher_update'),
    getSelfIntegrity: () => invoke('get_self_integrity'),
    updatePreferences: (preferences) => invoke('update_launcher_preferences', { preferences }),
    resetScanCache: () => invoke('reset_scan_cache'),
    getComponents: () => invoke('get_components'),
    installComponents: (onProgress) => invokeWithProgress('components-progress', 'install_components', {}, onProgress),
    getGamePackage: (full, onProgress) =>
      invokeWithProgress('game-package-progress', 'get_game_package', { full }, onProgress),
    repairGamePackage: (adopt, onProgress) =>
      invokeWithProgress('game-package-progress', 'repair_game_package', { adopt }, onProgress),
    installGamePackage: (target, onProgress) =>
      invokeWithProgress('game-package-progress', 'install_game_package', { target }, onProgress),
    freeSpace: (path) => invoke('game_free_space', { path }),
    chooseInstallFolder: async (defaultPath) => {
      const chosen = await openFolderDialog('Elige dónde instalar Quenmar', defaultPath);
      return typeof chosen === 'string' ? chosen : null;
    },
    getMods: () => invoke('get_mods'),
    installMod: (modId, variantId, onProgress) =>
      invokeWithProgress('mods-progress', 'install_mod', { modId, variantId }, onProgress),
    uninstallMod: (modId) => invoke('uninstall_mod', { modId }),
    openLogs: async () => {
      const folder = await invoke<string>('get_log_directory');
      await reveal(folder);
    },
    minimize: () => invoke<void>('plugin:window|minimize', WINDOW),
    close: () => invoke<void>('plugin:window|close', WINDOW),
  };
}
