// The page bridge: the page's one way to the core's commands and the shell's functions.
// A rejected operation carries the error value exactly as it came (for a core command an
// upper-case code, optionally ":" and a detail); the bridge never converts or logs it.
import type {
  ClientIntegrity,
  ComponentsInstallResult,
  ComponentsProgress,
  ComponentStatus,
  GamePackageProgress,
  GamePackageResult,
  GamePackageSnapshot,
  LauncherAccount,
  LauncherPreferences,
  LauncherSnapshot,
  ModsProgress,
  ModsSnapshot,
  ScanProgress,
  UninstallResult,
  UpdateCheck,
} from '../types';

export type Progress<P> = ((payload: P) => void) | undefined;

export interface PageBridge {
  getSnapshot(): Promise<LauncherSnapshot>;
  getAccount(): Promise<LauncherAccount | null>;
  loginAccount(username: string, password: string): Promise<LauncherAccount>;
  logoutAccount(): Promise<unknown>;
  refreshServerStatus(): Promise<LauncherSnapshot>;
  refreshManifest(): Promise<LauncherSnapshot>;
  startScan(onProgress?: Progress<ScanProgress>): Promise<LauncherSnapshot>;
  play(): Promise<void>;
  closeGame(): Promise<void>;
  browseInstallation(): Promise<LauncherSnapshot>;
  openGameFolder(): Promise<void>;
  openDiscord(): Promise<void>;
  openWebsite(): Promise<void>;
  openAdmin(): Promise<void>;
  setNickname(nickname: string): Promise<LauncherSnapshot>;
  checkUpdate(): Promise<UpdateCheck>;
  installUpdate(): Promise<unknown>;
  getSelfIntegrity(): Promise<ClientIntegrity>;
  updatePreferences(preferences: LauncherPreferences): Promise<LauncherSnapshot>;
  resetScanCache(): Promise<LauncherSnapshot>;
  getComponents(): Promise<ComponentStatus[]>;
  installComponents(onProgress?: Progress<ComponentsProgress>): Promise<ComponentsInstallResult>;
  getGamePackage(full: boolean, onProgress?: Progress<GamePackageProgress>): Promise<GamePackageSnapshot>;
  repairGamePackage(adopt: boolean, onProgress?: Progress<GamePackageProgress>): Promise<GamePackageResult>;
  installGamePackage(target: string, onProgress?: Progress<GamePackageProgress>): Promise<GamePackageResult>;
  freeSpace(path: string): Promise<number | null>;
  chooseInstallFolder(defaultPath: string): Promise<string | null>;
  getMods(): Promise<ModsSnapshot>;
  installMod(modId: string, variantId: string, onProgress?: Progress<ModsProgress>): Promise<ModsSnapshot>;
  uninstallMod(modId: string): Promise<UninstallResult>;
  openLogs(): Promise<void>;
  minimize(): Promise<void>;
  close(): Promise<void>;
}

// The 33 operations, in the order of the record above.
export const BRIDGE_OPERATIONS = [
  'getSnapshot', 'getAccount', 'loginAccount', 'logoutAccount', 'refreshServerStatus', 'refreshManifest',
  'startScan', 'play', 'closeGame', 'browseInstallation', 'openGameFolder', 'openDiscord', 'openWebsite',
  'openAdmin', 'setNickname', 'checkUpdate', 'installUpdate', 'getSelfIntegrity', 'updatePreferences',
  'resetScanCache', 'getComponents', 'installComponents', 'getGamePackage', 'repairGamePackage',
  'installGamePackage', 'freeSpace', 'chooseInstallFolder', 'getMods', 'installMod', 'uninstallMod', 'openLogs',
  'minimize', 'close',
] as const satisfies readonly (keyof PageBridge)[];
