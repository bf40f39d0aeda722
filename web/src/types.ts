// The records the page exchanges with the core, as the page reads them. Fields the core may
// leave out or send as null are typed so; the page never assumes more than this.

export type ServerState = 'online' | 'checking' | 'offline';

export interface ServerStatus {
  state: ServerState;
  players: number | null;
  maxPlayers: number | null;
  pingMs: number | null;
  version: string | null;
}

export interface Installation {
  path: string | null;
  gameVersion: string | null;
  clientVersion: string | null;
}

export interface DetectionInfo {
  detectionId: string;
  category: string;
  message: string;
}

export type SecurityState = 'verified' | 'scanning' | 'failed' | 'unknown';

export interface SecurityStatus {
  state: SecurityState;
  manifestVersion: number | null;
  lastScan: string | null;
  detection?: DetectionInfo | null;
}

export interface LauncherPreferences {
  startMinimized: boolean;
  autoUpdate: boolean;
  closeAfterLaunch: boolean;
  discordPresence: boolean;
  performanceMode: boolean;
  performanceOptions: number;
}

export interface LauncherSnapshot {
  server: ServerStatus;
  // The core sends null when no game folder is configured.
  installation: Installation | null;
  security: SecurityStatus;
  nickname: string;
  preferences: LauncherPreferences;
}

export interface LauncherAccount {
  username: string;
  adminLevel: number;
  isServerDeveloper: boolean;
  expiresAt: string;
}

export interface UpdateCheck {
  available: boolean;
  version: string | null;
  required: boolean;
  notes: string | null;
}

export interface ClientIntegrity {
  launcherVersion?: string | null;
  signature?: { state?: string | null } | null;
  executableSha256?: string | null;
}

export interface ScanProgress {
  stage: string;
  checked: number;
  total: number;
  percent: number;
  currentItem?: string;
}

export type PackageState = 'notConfigured' | 'notInstalled' | 'unavailable' | 'needsRepair' | 'verified';

export interface GamePackageSnapshot {
  configured: boolean;
  state: PackageState;
  installation: string | null;
  installedByLauncher: boolean;
  packageVersion?: number | null;
  totalBytes: number | null;
  missing: number;
  modified: number;
  extraCount: number;
  extras?: string[];
  downloadBytes?: number;
  checkedFiles?: number;
  suggestedPath: string;
  freeBytes: number | null;
}

export interface GamePackageResult {
  snapshot: GamePackageSnapshot;
  restored: string[];
  quarantined: string[];
  quarantineDir: string | null;
}

export type PackagePhase = 'verify' | 'quarantine' | 'download' | 'apply';

export interface GamePackageProgress {
  phase: PackagePhase;
  done: number;
  total: number;
}

export type ComponentState = 'installed' | 'missing' | 'outdated';

export interface ComponentStatus {
  id: string;
  name: string;
  description: string;
  required: boolean;
  state: ComponentState | string;
  installedVersion: string | null;
  requiredVersion: string | null;
  missingFiles: string[];
  downloadBytes: number;
}

export interface ComponentsProgress {
  phase: string;
  componentName: string | null;
  current: number;
  total: number;
  receivedBytes: number;
  totalBytes: number;
}

export interface ComponentsInstallResult {
  components: ComponentStatus[];
  installed: string[];
  failed: string[];
  rebootRequired: boolean;
}

export interface ModVariant {
  id: string;
  name: string;
  recommended: boolean;
  downloadBytes: number;
}

export interface ModStatus {
  id: string;
  name: string;
  category: string;
  description: string;
  conflicts: string[];
  recommendedWith: string[];
  retired: boolean;
  variants: ModVariant[];
  state: string;
  installedVariant: string | null;
  changedFiles: string[];
  missingFiles: string[];
}

export interface ModsSnapshot {
  installation: string | null;
  gameRunning: boolean;
  mods: ModStatus[];
}

export interface ModsProgress {
  phase: string;
  modName: string;
  receivedBytes: number;
  totalBytes: number;
}

export interface UninstallResult {
  snapshot: ModsSnapshot;
  modified: string[];
  missing: string[];
  restored: string[];
  restoreFailed: string[];
}
