// What the mods view derives from the mods snapshot: the cards' badges, lines and buttons, the
// busy card's progress, and the messages after an install or a removal.
import type { ModsProgress, ModsSnapshot, ModStatus, ModVariant, UninstallResult } from '../types';
import { megabytes } from './format';

export type ModsTone = 'ok' | 'warn' | 'error';
export interface ModsMessage {
  tone: ModsTone;
  text: string;
}

// Mod id to name over the whole list.
export function modNames(mods: ModStatus[]): Map<string, string> {
  return new Map(mods.map((m) => [m.id, m.name]));
}

// A list of mod ids as their names; an id no mod has stands for itself.
export function namesOf(ids: string[], names: Map<string, string>): string {
  return ids.map((id) => names.get(id) ?? id).join(', ');
}

export function installedIds(mods: ModStatus[]): Set<string> {
  return new Set(mods.filter((m) => m.state !== 'notInstalled').map((m) => m.id));
}

// The cards cannot change anything without a snapshot, without a game folder, or while the
// game runs.
export function modsLocked(snapshot: ModsSnapshot | null): boolean {
  return !snapshot || !snapshot.installation || snapshot.gameRunning;
}

// The variant a card starts with: the installed one, else the first recommended, else the first.
export function initialVariant(mod: ModStatus): string | null {
  return mod.installedVariant ?? mod.variants.find((v) => v.recommended)?.id ?? mod.variants[0]?.id ?? null;
}

export function categories(mods: ModStatus[]): { category: string; mods: ModStatus[] }[] {
  const sections = new Map<string, ModStatus[]>();
  for (const m of mods) {
    const list = sections.get(m.category) ?? [];
    list.push(m);
    sections.set(m.category, list);
  }
  return [...sections].map(([category, list]) => ({ category, mods: list }));
}

export function badgeText(mod: ModStatus): string | null {
  if (mod.retired) return 'Retirado';
  switch (mod.state) {
    case 'installed': {
      const variant = mod.variants.find((v) => v.id === mod.installedVariant);
      return variant && variant.name !== '' ? `Instalado · ${variant.name}` : 'Instalado';
    }
    case 'damaged':
      return 'Incompleto';
    case 'outdated':
      return 'Versión nueva';
    default:
      return null;
  }
}

export function cardText(mod: ModStatus): string {
  return mod.retired ? 'Quenmar ya trae esto incluido. Quítalo para usar el de Quenmar.' : mod.description;
}

export interface CardLine {
  text: string;
  blocking: boolean;
}

function installedConflicts(mod: ModStatus, installed: Set<string>): string[] {
  return mod.conflicts.filter((id) => installed.has(id));
}

export function conflictLine(mod: ModStatus, names: Map<string, string>, installed: Set<string>): CardLine | null {
  const blocking = installedConflicts(mod, installed);
  if (mod.state === 'notInstalled' && blocking.length > 0) {
    return { text: `Quita primero ${namesOf(blocking, names)}.`, blocking: true };
  }
  if (mod.conflicts.length > 0) return { text: `No se puede usar con ${namesOf(mod.conflicts, names)}.`, blocking: false };
  return null;
}

export function recommendedLine(mod: ModStatus, names: Map<string, string>): string | null {
  return mod.recommendedWith.length > 0 ? `Recomendado junto con ${namesOf(mod.recommendedWith, names)}.` : null;
}

export function changedLine(mod: ModStatus): CardLine | null {
  if (mod.changedFiles.length === 0) return null;
  const files = mod.changedFiles.join(', ');
  if (mod.state === 'installed') return { text: `Cambiaste ${files}.`, blocking: false };
  if (mod.state === 'damaged') {
    return {
      text: `Se cambió ${files}: solo se pueden cambiar las opciones (.ini). Repáralo para volver a la versión aprobada.`,
      blocking: true,
    };
  }
  return null;
}

export type CardAction = 'install' | 'switch' | 'update' | 'repair' | 'remove';

export interface CardButton {
  action: CardAction;
  label: string;
  primary: boolean;
  // The variant onInstall is called with; none for the removal.
  variantId: string | null;
  // Shows a spinner on the busy card.
  spins: boolean;
  // Disabled for a reason of its own (an installed conflict), with this tooltip.
  blockedBy: string | null;
}

export function cardButtons(
  mod: ModStatus, chosen: string | null, names: Map<string, string>, installed: Set<string>,
): CardButton[] {
  const buttons: CardButton[] = [];
  const button = (action: CardAction, label: string, primary: boolean, variantId: string | null, spins: boolean,
    blockedBy: string | null = null) => buttons.push({ action, label, primary, variantId, spins, blockedBy });
  const notInstalled = mod.state === 'notInstalled';
  const own = mod.installedVariant ?? chosen;
  if (!mod.retired) {
    if (notInstalled) {
      const blocking = installedConflicts(mod, installed);
      button('install', 'Instalar', true, chosen, true, blocking.length > 0 ? `Quita primero ${namesOf(blocking, names)}` : null);
    }
    const chosenVariant = mod.variants.find((v) => v.id === chosen);
    if (!notInstalled && mod.variants.length > 1 && chosen !== mod.installedVariant) {
      button('switch', `Cambiar a ${chosenVariant?.name ?? chosen ?? ''}`, true, chosen, false);
    }
    if (mod.state === 'outdated') button('update', 'Actualizar', true, own, true);
    if (mod.state === 'damaged') button('repair', 'Reparar', false, own, false);
  }
  if (!notInstalled) button('remove', 'Quitar', false, null, true);
  return buttons;
}

export function variantSize(mod: ModStatus, chosen: string | null): string {
  const variant: ModVariant | undefined = mod.variants.find((v) => v.id === chosen);
  return megabytes(variant?.downloadBytes ?? 0);
}

// Progress of one operation is clamped to its total and never steps back while the same
// operation counts the same bytes.
export function mergeModsProgress(prev: ModsProgress | null, next: ModsProgress): ModsProgress {
  const totalBytes = Math.max(0, Number.isFinite(next.totalBytes) ? next.totalBytes : 0);
  let receivedBytes = Math.max(0, Number.isFinite(next.receivedBytes) ? next.receivedBytes : 0);
  if (totalBytes > 0) receivedBytes = Math.min(receivedBytes, totalBytes);
  if (prev && prev.modName === next.modName && prev.totalBytes === totalBytes) {
    receivedBytes = Math.max(receivedBytes, prev.receivedBytes);
  }
  return { ...next, receivedBytes, totalBytes };
}

// The bar's width in percent, or null for a full pulsing bar (no progress, or nothing to count).
export function modsProgressWidth(p: ModsProgress | null): number | null {
  if (!p || !(p.totalBytes > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((p.receivedBytes / p.totalBytes) * 100)));
}

export function modsProgressText(p: ModsProgress | null): string {
  const width = modsProgressWidth(p);
  if (p && width !== null && width < 100) {
    return `Descargando · ${megabytes(p.receivedBytes)} de ${megabytes(p.totalBytes)}`;
  }
  return 'Aplicando cambios en tu GTA…';
}

export function installedMessage(snapshot: ModsSnapshot | null, modId: string, variantId: string): string {
  const mod = snapshot?.mods.find((m) => m.id === modId);
  const name = mod?.name ?? 'el mod';
  if (mod?.state === 'outdated') return `Se actualizó ${name} a la versión nueva.`;
  const variant = mod?.variants.find((v) => v.id === variantId);
  const suffix = mod && mod.variants.length > 1 && variant ? ` (${variant.name})` : '';
  return `Se instaló ${name}${suffix}. Pruébalo en el juego; si algo falla, quítalo desde aquí.`;
}

export function removedMessage(name: string, result: UninstallResult): ModsMessage {
  const sentences = [`Se quitó ${name}.`];
  if (result.restored.length > 0) sentences.push(`Se restauró el original de ${result.restored.join(', ')}.`);
  if (result.modified.length > 0) sentences.push(`También se borró ${result.modified.join(', ')}, que habías cambiado.`);
  if (result.restoreFailed.length > 0) {
    sentences.push(`No se pudo restaurar ${result.restoreFailed.join(', ')}: verifica tu GTA en Seguridad.`);
  }
  return { tone: result.restoreFailed.length > 0 ? 'warn' : 'ok', text: sentences.join(' ') };
}
