// The page state and every action of the page shell: start-up, server polling, failure
// routing, close-and-continue, the stall watchdog, login and logout, Play, and the package,
// scan and verify routines the views share. Plain code over the bridge, so it is tested
// without a browser; the React side only draws getState() and calls the actions.
import { mergeComponentsProgress } from './components';
import { count } from './format';
import { installedMessage, mergeModsProgress, type ModsMessage, removedMessage } from './mods';
import { mergeProgress } from './progress';
import { mergeScanProgress } from './security';
import type { PageBridge } from '../bridge/types';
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
  UpdateCheck,
} from '../types';
import {
  type AntivirusReason,
  closeGameMessage,
  fill,
  componentsMessage,
  gamePackageMessage,
  launchMessage,
  modsMessage,
  reasonFor,
  scanMessage,
} from './messages';
import { gameGateShown } from './rules';
import { TEXTS } from './texts';

export type View = 'dashboard' | 'security' | 'components' | 'mods' | 'settings';
export type PreferencesChange = Partial<LauncherPreferences> | ((base: LauncherPreferences) => Partial<LauncherPreferences>);

export interface InfoNotice {
  text: string;
  detail?: string;
}

type NoticeOrigin = 'startUp' | 'scan' | 'other';

export interface CloseRetry {
  text: string;
  retry: () => Promise<void> | void;
}

export interface PageState {
  snapshot: LauncherSnapshot;
  view: View;
  focusPerformance: boolean;
  // Operations that keep the main view busy. A count, so that of two overlapping operations
  // the first to end does not report the page idle while the other still runs.
  busyCount: number;
  scanProgress: ScanProgress | null;
  notice: string | null;
  update: UpdateCheck | null;
  // True only while installUpdate really runs, so no text claims an install that is not happening.
  updateInstalling: boolean;
  selfIntegrity: ClientIntegrity | null;
  account: LauncherAccount | null;
  loginBusy: boolean;
  components: ComponentStatus[] | null;
  checkFailed: boolean;
  componentsInstalling: boolean;
  componentsProgress: ComponentsProgress | null;
  componentsResult: ComponentsInstallResult | null;
  mods: ModsSnapshot | null;
  loadFailed: boolean;
  busyModId: string | null;
  modsProgress: ModsProgress | null;
  modsMessage: ModsMessage | null;
  pkg: GamePackageSnapshot | null;
  packageBusyCount: number;
  packageProgress: GamePackageProgress | null;
  info: InfoNotice | null;
  reason: AntivirusReason | null;
  closeRetry: CloseRetry | null;
  closingGame: boolean;
}

export const DEFAULT_SNAPSHOT: LauncherSnapshot = Object.freeze({
  server: { state: 'checking', players: null, maxPlayers: null, pingMs: null, version: null },
  installation: { path: null, gameVersion: null, clientVersion: null },
  security: { state: 'unknown', manifestVersion: null, lastScan: null },
  nickname: '',
  preferences: {
    startMinimized: false,
    autoUpdate: true,
    closeAfterLaunch: false,
    discordPresence: true,
    performanceMode: false,
    performanceOptions: 31,
  },
}) as LauncherSnapshot;

export const STALL_AFTER_MS = 30_000;
export const STALL_CHECK_MS = 2_000;
export const POLL_EVERY_MS = 30_000;
export const POLL_AFTER_FOCUS_MS = 5_000;
export const INFO_CLEARS_AFTER_MS = 20_000;

// Codes after which the error notice offers to close the game and try again.
const CLOSE_AND_RETRY = new Set(['GAME_PACKAGE_GAME_RUNNING', 'GAME_SESSION_ACTIVE', 'MODS_GAME_RUNNING']);
// Launch refusals that mean the core no longer holds a usable session (judged by the core's
// server-corrected clock).
const SESSION_GONE = new Set(['ACCOUNT_LOGIN_EXPIRED', 'ACCOUNT_LOGIN_REQUIRED']);

export interface Environment {
  now(): number;
  hidden(): boolean;
}

const browserEnvironment: Environment = {
  now: () => Date.now(),
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
};

export function isBusy(s: PageState): boolean {
  return s.busyCount > 0;
}
export function isPackageBusy(s: PageState): boolean {
  return s.packageBusyCount > 0;
}
// Anything that keeps Play disabled and the login gate closed.
export function isMainViewBusy(s: PageState): boolean {
  return isBusy(s) || isPackageBusy(s) || s.componentsInstalling || s.busyModId !== null;
}
export function isWatched(s: PageState): boolean {
  return isPackageBusy(s) || s.scanProgress !== null;
}
export function bootLoaderShown(s: PageState): boolean {
  return isBusy(s) && s.snapshot === DEFAULT_SNAPSHOT;
}
// The login gate never opens over a running operation: it waits until the page is idle, and
// it stays away while the game gate blocks the launcher.
export function loginGateShown(s: PageState): boolean {
  return !isMainViewBusy(s) && s.account === null && !gameGateShown(s.pkg);
}
export function gameFolderOf(s: PageState): string | null {
  return s.snapshot.installation?.path ?? s.pkg?.installation ?? null;
}

const SCAN_PLACEHOLDER: ScanProgress = { stage: 'manifest', checked: 0, total: 0, percent: 0 };

function meetsBlocked(s: LauncherSnapshot): boolean {
  return s.security?.state === 'failed' && s.security.detection?.category === 'FILE_INACCESSIBLE';
}

function initialState(): PageState {
  return {
    snapshot: DEFAULT_SNAPSHOT,
    view: 'dashboard',
    focusPerformance: false,
    busyCount: 1, // the start-up, from the page's opening
    scanProgress: null,
    notice: null,
    update: null,
    updateInstalling: false,
    selfIntegrity: null,
    account: null,
    loginBusy: false,
    components: null,
    checkFailed: false,
    componentsInstalling: false,
    componentsProgress: null,
    componentsResult: null,
    mods: null,
    loadFailed: false,
    busyModId: null,
    modsProgress: null,
    modsMessage: null,
    pkg: null,
    packageBusyCount: 0,
    packageProgress: null,
    info: null,
    reason: null,
    closeRetry: null,
    closingGame: false,
  };
}

export class PageStore {
  private prefsAsked: LauncherPreferences | null = null;
  private prefsQueue: Promise<void> = Promise.resolve();
  private state: PageState = initialState();
  private readonly listeners = new Set<() => void>();
  private disposed = false;
  private readonly cleanups: (() => void)[] = [];

  // Stall watchdog memory.
  private lastProgressTime: number;
  private stallPhase = 'verify';
  private stallTimer: ReturnType<typeof setInterval> | null = null;
  private infoTimer: ReturnType<typeof setTimeout> | null = null;

  // Server polling.
  private pollInFlight = false;
  // Who raised the notice text shown now: the scans clear only their own, and the start-up's
  // warnings outlive the repair and the scan that the start-up itself runs after them.
  private noticeBy: NoticeOrigin = 'other';
  private startingUp = false;
  private lastPollStart: number;

  constructor(
    private readonly bridge: PageBridge,
    private readonly env: Environment = browserEnvironment,
  ) {
    this.lastProgressTime = env.now();
    this.lastPollStart = env.now();
  }

  // ---- state plumbing ----

  getState = (): PageState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<PageState> | ((s: PageState) => Partial<PageState>), noticeBy: NoticeOrigin = 'other'): void {
    if (this.disposed) return;
    const prev = this.state;
    const patch = typeof change === 'function' ? change(prev) : change;
    let next: PageState = { ...prev, ...patch };
    if (patch.notice != null && patch.notice !== prev.notice) this.noticeBy = noticeBy;
    // An answer that is not a snapshot never replaces the one the page holds.
    if (typeof next.snapshot !== 'object' || next.snapshot === null || !next.snapshot.server) {
      next = { ...next, snapshot: prev.snapshot };
    }
    next = this.afterChange(prev, next);
    this.state = next;
    for (const l of [...this.listeners]) l();
  }

  // Rules that follow every change: the stall watchdog, blocked files in the snapshot, the
  // info notice's timer and the mods read on a new game folder.
  private afterChange(prev: PageState, next: PageState): PageState {
    if (next.view !== 'settings' && next.focusPerformance) next = { ...next, focusPerformance: false };

    if (prev.packageProgress !== next.packageProgress || prev.scanProgress !== next.scanProgress) {
      this.lastProgressTime = this.env.now();
      this.stallPhase = next.scanProgress ? 'scan' : (next.packageProgress?.phase ?? 'verify');
      if (next.reason?.kind === 'stalled') next = { ...next, reason: null };
    }
    const wasWatched = isWatched(prev);
    const watched = isWatched(next);
    if (watched && !wasWatched) {
      this.lastProgressTime = this.env.now();
      this.startStallTimer();
    } else if (!watched && wasWatched) {
      this.stopStallTimer();
    }

    const blockedBefore = `${prev.snapshot.security?.state}|${prev.snapshot.security?.detection?.category}`;
    const blockedNow = `${next.snapshot.security?.state}|${next.snapshot.security?.detection?.category}`;
    if (blockedBefore !== blockedNow && meetsBlocked(next.snapshot)) next = { ...next, reason: { kind: 'blocked' } };

    if (next.info !== prev.info) {
      if (this.infoTimer !== null) clearTimeout(this.infoTimer);
      this.infoTimer = null;
      if (next.info) {
        const shown = next.info;
        this.infoTimer = setTimeout(() => {
          this.infoTimer = null;
          if (this.state.info === shown) this.set({ info: null });
        }, INFO_CLEARS_AFTER_MS);
      }
    }

    const pathBefore = prev.snapshot.installation?.path ?? null;
    const pathNow = next.snapshot.installation?.path ?? null;
    if (pathNow !== pathBefore && pathNow) queueMicrotask(() => void this.readMods());
    return next;
  }

  private startStallTimer(): void {
    if (this.stallTimer !== null) return;
    this.stallTimer = setInterval(() => {
      if (!isWatched(this.state) || this.state.reason) return;
      if (this.env.now() - this.lastProgressTime >= STALL_AFTER_MS) {
        this.set({ reason: { kind: 'stalled', phase: this.stallPhase } });
      }
    }, STALL_CHECK_MS);
  }

  private stopStallTimer(): void {
    if (this.stallTimer !== null) clearInterval(this.stallTimer);
    this.stallTimer = null;
  }

  private busyBegin(): void {
    this.set((s) => ({ busyCount: s.busyCount + 1 }));
  }
  private busyEnd(): void {
    this.set((s) => ({ busyCount: Math.max(0, s.busyCount - 1) }));
  }
  private alive(): boolean {
    return !this.disposed;
  }

  dispose(): void {
    this.stopStallTimer();
    if (this.infoTimer !== null) clearTimeout(this.infoTimer);
    for (const c of this.cleanups.splice(0)) c();
    this.disposed = true;
  }

  // ---- start-up ----

  async startUp(): Promise<void> {
    this.startingUp = true;
    try {
      await this.startUpSteps();
    } finally {
      this.startingUp = false;
      this.busyEnd();
    }
  }

  private async startUpSteps(): Promise<void> {
    const b = this.bridge;
    try {
      const snapshot = await b.getSnapshot();
      if (!this.alive()) return;
      this.set({ snapshot });
      const account = await b.getAccount();
      if (!this.alive()) return;
      this.set({ account: account ?? null });
    } catch {
      this.set({ notice: TEXTS.servicesUnavailable }, 'startUp');
      return;
    }
    // The components are read in the background, after the snapshot and the account.
    void this.readComponents();

    let update: UpdateCheck | null = null;
    try {
      update = await b.checkUpdate();
      if (!this.alive()) return;
      this.set({ update });
    } catch {
      this.set({ notice: TEXTS.updateCheckFailed }, 'startUp');
    }
    if (update?.available) {
      this.set((s) => ({
        snapshot: { ...s.snapshot, security: { ...s.snapshot.security, state: 'failed' } },
        notice: fill(TEXTS.updateInstalling, { version: update.version ?? TEXTS.updateVersionUnknown }),
      }), 'startUp');
      this.set({ updateInstalling: true });
      try {
        await b.installUpdate();
      } catch {
        this.set({ notice: TEXTS.updateInstallFailed }, 'startUp');
      } finally {
        this.set({ updateInstalling: false });
      }
      return;
    }

    b.refreshServerStatus().then(
      (answer) => this.replaceServer(answer),
      () => {},
    );

    try {
      const snapshot = await b.refreshManifest();
      if (!this.alive()) return;
      this.set({ snapshot });
    } catch {
      this.set({ notice: TEXTS.manifestFailed }, 'startUp');
    }

    await this.packageCheck(false);
    if (!this.alive()) return;

    try {
      const selfIntegrity = await b.getSelfIntegrity();
      this.set({ selfIntegrity });
    } catch {
      // The footer keeps "versión firmada".
    }
  }

  private replaceServer(answer: LauncherSnapshot | null | undefined): void {
    if (!answer?.server) return;
    this.set((s) => ({ snapshot: { ...s.snapshot, server: answer.server } }));
  }

  // ---- server polling ----

  async poll(): Promise<void> {
    if (this.pollInFlight || this.env.hidden()) return;
    this.pollInFlight = true;
    this.lastPollStart = this.env.now();
    try {
      this.replaceServer(await this.bridge.refreshServerStatus());
    } catch {
      // The last status stays.
    } finally {
      this.pollInFlight = false;
    }
  }

  // A focus of the window or a change of the page's visibility.
  onAttention(): void {
    if (this.pollInFlight || this.env.hidden()) return;
    if (this.env.now() - this.lastPollStart < POLL_AFTER_FOCUS_MS) return;
    if (this.state.snapshot.server.state === 'offline') {
      this.set((s) => ({ snapshot: { ...s.snapshot, server: { ...s.snapshot.server, state: 'checking' } } }));
    }
    void this.poll();
  }

  startPolling(target: Pick<Window, 'addEventListener' | 'removeEventListener'>, doc?: Pick<Document, 'addEventListener' | 'removeEventListener'>): void {
    const timer = setInterval(() => void this.poll(), POLL_EVERY_MS);
    const attention = () => this.onAttention();
    target.addEventListener('focus', attention);
    doc?.addEventListener('visibilitychange', attention);
    this.cleanups.push(() => {
      clearInterval(timer);
      target.removeEventListener('focus', attention);
      doc?.removeEventListener('visibilitychange', attention);
    });
  }

  // ---- failure routing ----

  routeFailure(error: unknown, message: string, retry?: () => Promise<void> | void, by: NoticeOrigin = 'other'): void {
    const reason = reasonFor(error);
    if (reason) {
      this.set({ reason });
      return;
    }
    if (retry && typeof error === 'string' && CLOSE_AND_RETRY.has(error)) {
      this.set({ closeRetry: { text: message, retry }, notice: message }, by);
      return;
    }
    this.set({ notice: message }, by);
  }

  // The notice text an operation starting now leaves standing: none, unless the start-up
  // raised it while it runs, or (for a scan) unless someone other than a scan raised it.
  private noticeKeptBy(operation: 'scan' | 'apply'): Pick<PageState, 'notice'> {
    const keep = (this.startingUp && this.noticeBy === 'startUp') || (operation === 'scan' && this.noticeBy !== 'scan');
    return { notice: keep ? this.state.notice : null };
  }

  async closeAndContinue(): Promise<void> {
    const pending = this.state.closeRetry;
    this.set({ closingGame: true });
    try {
      await this.bridge.closeGame();
      this.set({ closeRetry: null, notice: null });
      if (pending) void Promise.resolve().then(() => pending.retry());
    } catch (error) {
      this.set({ closeRetry: null, notice: closeGameMessage(error) });
    } finally {
      this.set({ closingGame: false });
    }
  }

  // ---- navigation and notices ----

  navigate(view: View): void {
    this.set({ view });
    if (view === 'mods') void this.readMods();
  }

  openPerformance(): void {
    this.set({ view: 'settings', focusPerformance: true });
  }

  clearNotice(): void {
    this.set({ notice: null });
  }
  clearInfo(): void {
    this.set({ info: null });
  }
  clearReason(): void {
    this.set({ reason: null });
  }

  // ---- account ----

  async login(username: string, password: string): Promise<void> {
    this.set({ loginBusy: true, notice: null });
    try {
      const account = await this.bridge.loginAccount(username, password);
      this.set({ account });
      const snapshot = await this.bridge.getSnapshot();
      this.set({ snapshot });
    } finally {
      this.set({ loginBusy: false });
    }
  }

  async logout(): Promise<void> {
    try {
      await this.bridge.logoutAccount();
    } catch {
      return;
    }
    this.set({ account: null, view: 'dashboard' });
  }

  // ---- play ----

  async play(): Promise<void> {
    const s = this.state;
    if (s.componentsInstalling || s.busyModId !== null) return;
    // Whether the session has expired is the core's to say, by its server-corrected clock:
    // the PC's clock may be wrong by hours.
    if (!s.account) {
      this.set({ account: null, notice: TEXTS.sessionExpired });
      return;
    }
    this.busyBegin();
    this.set({ notice: null });
    try {
      await this.bridge.play();
    } catch (error) {
      this.set({ notice: launchMessage(error) });
      if (typeof error === 'string' && SESSION_GONE.has(error)) this.set({ account: null });
      if (error === 'GAME_NOT_VERIFIED') {
        try {
          this.set({ snapshot: await this.bridge.getSnapshot() });
        } catch {
          // The cards keep what they showed.
        }
      }
    } finally {
      this.busyEnd();
    }
  }

  // ---- components and mods reading ----

  async readComponents(): Promise<void> {
    try {
      const components = await this.bridge.getComponents();
      this.set({ components, checkFailed: false });
    } catch {
      this.set({ checkFailed: true });
    }
  }

  async refreshComponents(): Promise<void> {
    this.set({ components: null, checkFailed: false });
    await this.readComponents();
  }

  async installComponents(): Promise<void> {
    this.set({ componentsInstalling: true, componentsResult: null, notice: null });
    try {
      const result = await this.bridge.installComponents((p) =>
        this.set((s) => ({ componentsProgress: mergeComponentsProgress(s.componentsProgress, p) })));
      this.set({ components: result.components, componentsResult: result });
    } catch (error) {
      const message = componentsMessage(error);
      if (typeof error === 'string' && CLOSE_AND_RETRY.has(error)) {
        this.set({ closeRetry: { text: message, retry: () => this.installComponents() }, notice: message });
      } else {
        this.set({ notice: message });
      }
      await this.refreshComponents();
    } finally {
      this.set({ componentsProgress: null, componentsInstalling: false });
    }
  }

  // A failed read keeps the cards of the last one.
  async readMods(): Promise<void> {
    this.set({ loadFailed: false });
    try {
      const mods = await this.bridge.getMods();
      this.set({ mods });
    } catch {
      this.set({ loadFailed: true });
    }
  }

  // ---- mods ----

  async installMod(modId: string, variantId: string): Promise<void> {
    if (this.state.busyModId !== null) return;
    const before = this.state.mods;
    this.set({ busyModId: modId, modsMessage: null, modsProgress: null });
    try {
      const mods = await this.bridge.installMod(modId, variantId, (p) =>
        this.set((s) => ({ modsProgress: mergeModsProgress(s.modsProgress, p) })));
      this.set({ mods, modsMessage: { tone: 'ok', text: installedMessage(before, modId, variantId) } });
      this.reverifyAfterModsChange();
    } catch (error) {
      this.set({ modsMessage: { tone: 'error', text: modsMessage(error) } });
      await this.readMods();
    } finally {
      this.set({ busyModId: null, modsProgress: null });
    }
  }

  async uninstallMod(modId: string): Promise<void> {
    if (this.state.busyModId !== null) return;
    const name = this.state.mods?.mods.find((m) => m.id === modId)?.name ?? 'el mod';
    this.set({ busyModId: modId, modsMessage: null });
    try {
      const result = await this.bridge.uninstallMod(modId);
      this.set({ mods: result.snapshot, modsMessage: removedMessage(name, result) });
      this.reverifyAfterModsChange();
    } catch (error) {
      this.set({ modsMessage: { tone: 'error', text: modsMessage(error) } });
      await this.readMods();
    } finally {
      this.set({ busyModId: null });
    }
  }

  async closeGameFromMods(): Promise<void> {
    this.set({ closingGame: true, modsMessage: null });
    try {
      await this.bridge.closeGame();
    } catch (error) {
      this.set({ modsMessage: { tone: 'error', text: closeGameMessage(error) } });
    }
    this.set({ closingGame: false });
    await this.readMods();
  }

  // ---- settings ----

  async guardedSnapshot(operation: () => Promise<LauncherSnapshot>): Promise<void> {
    this.busyBegin();
    this.set({ notice: null });
    try {
      const snapshot = await operation();
      if (this.alive()) this.set({ snapshot });
    } catch {
      this.set({ notice: TEXTS.operationFailed });
    } finally {
      this.busyEnd();
    }
  }

  browseSettingsFolder(): Promise<void> {
    return this.guardedSnapshot(() => this.bridge.browseInstallation());
  }

  resetScanCache(): Promise<void> {
    return this.guardedSnapshot(() => this.bridge.resetScanCache());
  }

  // Each change is laid over the latest record asked for (not over a snapshot an earlier,
  // unanswered change has yet to replace), and the requests go one after the other, so two
  // quick changes both reach the core and in their order. A change given as a function is
  // worked out over that record too (one bit of the performance options over the others).
  changePreferences(change: PreferencesChange): Promise<void> {
    const base = this.prefsAsked ?? this.getState().snapshot.preferences;
    const next: LauncherPreferences = { ...base, ...(typeof change === 'function' ? change(base) : change) };
    this.prefsAsked = next;
    const run = this.prefsQueue.then(() => this.guardedSnapshot(() => this.bridge.updatePreferences(next)));
    this.prefsQueue = run.then(() => {
      if (this.prefsAsked === next) this.prefsAsked = null;
    });
    return run;
  }

  async manualUpdateCheck(): Promise<void> {
    this.busyBegin();
    this.set({ notice: null });
    try {
      const update = await this.bridge.checkUpdate();
      this.set({ update });
      if (update.required) {
        this.set((s) => ({
          snapshot: { ...s.snapshot, security: { ...s.snapshot.security, state: 'failed' } },
          notice: TEXTS.updateRequired,
        }));
      }
    } catch {
      this.set({ notice: TEXTS.manualUpdateCheckFailed });
    } finally {
      this.busyEnd();
    }
  }

  // ---- package check and apply ----

  async packageCheck(full: boolean): Promise<void> {
    this.set((s) => ({ packageBusyCount: s.packageBusyCount + 1, packageProgress: null, reason: null }));
    try {
      const pkg = await this.bridge.getGamePackage(full, (p) => this.set((s) => ({ packageProgress: mergeProgress(s.packageProgress, p) })));
      if (!this.alive()) return;
      this.set({ pkg });
      if (pkg.state === 'needsRepair' && pkg.installedByLauncher) {
        await this.packageApply((progress) => this.bridge.repairGamePackage(false, progress));
      } else if (pkg.state === 'unavailable') {
        this.set({ notice: TEXTS.packageUnavailable });
      } else if (pkg.state === 'verified') {
        await this.scan();
      }
    } catch (error) {
      this.routeFailure(error, gamePackageMessage(error));
    } finally {
      this.set((s) => ({ packageBusyCount: Math.max(0, s.packageBusyCount - 1), packageProgress: null }));
    }
  }

  async packageApply(
    operation: (onProgress: (p: GamePackageProgress) => void) => Promise<GamePackageResult>,
  ): Promise<void> {
    this.set((s) => ({ packageBusyCount: s.packageBusyCount + 1, packageProgress: null, ...this.noticeKeptBy('apply') }));
    try {
      const result = await operation((p) => this.set((s) => ({ packageProgress: mergeProgress(s.packageProgress, p) })));
      this.set({ pkg: result.snapshot });
      const snapshot = await this.bridge.getSnapshot();
      this.set({ snapshot, info: applyInfo(result) });
      if (result.snapshot.state === 'verified') await this.scan();
    } catch (error) {
      this.routeFailure(error, gamePackageMessage(error), () => this.packageApply(operation));
    } finally {
      this.set((s) => ({ packageBusyCount: Math.max(0, s.packageBusyCount - 1), packageProgress: null }));
    }
  }

  installPackage(target: string): Promise<void> {
    return this.packageApply((progress) => this.bridge.installGamePackage(target, progress));
  }

  adoptPackage(): Promise<void> {
    return this.packageApply((progress) => this.bridge.repairGamePackage(true, progress));
  }

  async useExistingFolder(): Promise<void> {
    this.set({ notice: null });
    let snapshot: LauncherSnapshot;
    try {
      snapshot = await this.bridge.browseInstallation();
    } catch {
      this.set({ notice: TEXTS.browseInvalid });
      return;
    }
    this.set({ snapshot });
    if (snapshot.installation?.path) await this.packageCheck(false);
  }

  // ---- scan and verify ----

  async scan(): Promise<void> {
    this.busyBegin();
    this.set({ scanProgress: SCAN_PLACEHOLDER, ...this.noticeKeptBy('scan') });
    try {
      const snapshot = await this.bridge.startScan((p) => this.set((s) => ({ scanProgress: mergeScanProgress(s.scanProgress, p) })));
      this.set({ snapshot });
    } catch (error) {
      this.routeFailure(error, scanMessage(error), undefined, 'scan');
    } finally {
      this.set({ scanProgress: null });
      this.busyEnd();
    }
  }

  async verify(): Promise<void> {
    this.set({ reason: null });
    if (this.state.pkg?.configured) await this.packageCheck(true);
    else await this.scan();
  }

  reverifyAfterModsChange(): void {
    this.set((s) => ({
      snapshot: { ...s.snapshot, security: { ...s.snapshot.security, state: 'unknown', detection: undefined } },
    }));
    if (this.state.pkg?.configured) void this.packageCheck(false);
    else if (this.state.snapshot.security.manifestVersion !== null && this.state.snapshot.security.manifestVersion !== undefined)
      void this.scan();
  }
}

export function applyInfo(result: GamePackageResult): InfoNotice | null {
  const sentences: string[] = [];
  if (result.restored.length > 0) sentences.push(fill(TEXTS.restored, { n: count(result.restored.length) }));
  if (result.quarantined.length > 0) sentences.push(fill(TEXTS.quarantined, { n: count(result.quarantined.length) }));
  if (sentences.length === 0) return null;
  const info: InfoNotice = { text: sentences.join(' ') };
  if (result.quarantined.length > 0 && result.quarantineDir) {
    info.detail = fill(TEXTS.quarantineDetail, { quarantineDir: result.quarantineDir });
  }
  return info;
}
