// What the page derives from its state: which overlays show, what the dashboard says, when
// Play is allowed, and which keys the window swallows.
import type {
  ComponentStatus,
  GamePackageProgress,
  GamePackageSnapshot,
  LauncherSnapshot,
  ModsSnapshot,
  ServerState,
} from '../types';
import { count, gigabytes, localDateTime } from './format';
import { fill } from './messages';
import { TEXTS } from './texts';

export function gameGateShown(pkg: GamePackageSnapshot | null): boolean {
  if (!pkg || !pkg.configured) return false;
  return pkg.state === 'notInstalled' || (pkg.state === 'needsRepair' && !pkg.installedByLauncher);
}

export function gameReady(pkg: GamePackageSnapshot | null): boolean {
  return !pkg || !pkg.configured || pkg.state === 'verified';
}

export function missingComponents(list: ComponentStatus[] | null): ComponentStatus[] {
  return (list ?? []).filter((c) => c.state !== 'installed');
}

export function componentsDot(list: ComponentStatus[] | null): 'red' | 'amber' | null {
  const missing = missingComponents(list);
  if (missing.some((c) => c.required)) return 'red';
  return missing.length > 0 ? 'amber' : null;
}

export function modsAttention(mods: ModsSnapshot | null): boolean {
  return (mods?.mods ?? []).some((m) => m.state === 'outdated' || m.state === 'damaged');
}

export type Tone = 'positive' | 'negative' | 'accent' | 'neutral';

export interface StatusCard {
  eyebrow: string;
  value: string;
  detail: string;
  tone: Tone;
}

export function statusCards(snapshot: LauncherSnapshot, locale?: string): StatusCard[] {
  const { server, security } = snapshot;
  const online = server.state === 'online';
  const serverValue = online ? 'En línea' : server.state === 'checking' ? 'Conectando' : 'Fuera de línea';
  const players =
    server.players === null || server.maxPlayers === null || server.players === undefined ||
    server.maxPlayers === undefined
      ? '— / —'
      : fill(TEXTS.players, { players: count(server.players), maxPlayers: count(server.maxPlayers) });
  const gameValue =
    security.state === 'verified' ? 'Verificado'
      : security.state === 'scanning' ? 'Revisando'
        : security.state === 'failed' ? 'Con problemas' : 'Sin verificar';
  const lastScan = localDateTime(security.lastScan, locale);
  const verified = security.state === 'verified';
  return [
    {
      eyebrow: 'Servidor',
      value: serverValue,
      detail: server.pingMs === null || server.pingMs === undefined ? 'Ping no disponible' : fill(TEXTS.ping, { pingMs: count(server.pingMs) }),
      tone: online ? 'positive' : 'negative',
    },
    { eyebrow: 'Jugadores conectados', value: players, detail: server.version ?? 'Versión no disponible', tone: 'accent' },
    {
      eyebrow: 'Tu GTA',
      value: gameValue,
      detail: lastScan === null ? 'Aún no se ha revisado' : fill(TEXTS.lastScan, { lastScan }),
      tone: verified ? 'positive' : security.state === 'failed' ? 'negative' : 'neutral',
    },
    {
      eyebrow: 'Anticheat',
      value: verified ? 'Activo' : 'En espera',
      detail:
        security.manifestVersion === null || security.manifestVersion === undefined
          ? 'Política pendiente'
          : fill(TEXTS.policyVersion, { manifestVersion: security.manifestVersion }),
      tone: verified ? 'positive' : 'neutral',
    },
  ];
}

export interface PlayInputs {
  busy: boolean;
  serverState: ServerState;
  securityState: string;
  gameReady: boolean;
  missingComponents: boolean;
}

export function playDisabled(p: PlayInputs): boolean {
  return p.busy || p.serverState === 'offline' || p.securityState !== 'verified' || !p.gameReady;
}

export type PlayHint = 'components' | 'verify' | 'protected';

export function playHint(p: PlayInputs): PlayHint {
  if (p.missingComponents) return 'components';
  if (p.securityState !== 'verified' && !p.busy) return 'verify';
  return 'protected';
}

export function footerVersion(productName: string, launcherVersion: string | null | undefined): string {
  return launcherVersion
    ? fill(TEXTS.footerVersion, { productName, launcherVersion })
    : fill(TEXTS.footerSigned, { productName });
}

export const SERVER_FOOTER: Record<ServerState, { text: string; dot: 'green' | 'amber' | 'red' }> = {
  online: { text: 'Servidor en línea', dot: 'green' },
  checking: { text: 'Conectando con el servidor', dot: 'amber' },
  offline: { text: 'Servidor fuera de línea', dot: 'red' },
};

export function progressWidth(p: GamePackageProgress): number {
  if (p.total === 0) return 0;
  return Math.min(100, Math.round((p.done / p.total) * 100));
}

export function packageProgressText(p: GamePackageProgress): string {
  switch (p.phase) {
    case 'verify':
      return `Revisando tu GTA · ${gigabytes(p.done)} de ${gigabytes(p.total)}`;
    case 'quarantine':
      return 'Apartando archivos que no son del juego…';
    case 'download':
      return `Descargando · ${gigabytes(p.done)} de ${gigabytes(p.total)}`;
    case 'apply':
      return 'Colocando los archivos en su lugar…';
    default:
      return '';
  }
}

// ---- key guard -------------------------------------------------------------------------

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

const BLOCKED_KEYS = new Set(['f5', 'f7', 'f12', 'browserback', 'browserforward', 'browserrefresh']);
const ALT_KEYS = new Set(['arrowleft', 'arrowright', 'home']);
const CTRL_SHIFT_KEYS = new Set(['r', 'i', 'j', 'c']);
const CTRL_KEYS = new Set(['r', 'p', 's', 'u', 'f', 'g', 'j', 'h', 'n', 'o']);

// Whether the window swallows a key press: reloads, navigation, printing, saving, searching,
// the developer tools and new windows; copy, paste and select-all pass.
export function blocksKey(e: KeyPress): boolean {
  const key = e.key.toLowerCase();
  if (BLOCKED_KEYS.has(key)) return true;
  const command = e.ctrlKey || e.metaKey;
  if (e.altKey && !command && ALT_KEYS.has(key)) return true;
  if (command && e.shiftKey) return CTRL_SHIFT_KEYS.has(key);
  if (command) return CTRL_KEYS.has(key);
  return false;
}
