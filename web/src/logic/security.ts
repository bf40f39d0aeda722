// What the security view derives from the security status and the running scan.
import type { ScanProgress, SecurityStatus } from '../types';
import { count, localDateTime } from './format';

export type Mark = 'ok' | 'bad' | 'busy' | 'pending';
export interface CheckRow { label: string; value: string; mark: Mark }

// Scan progress is clamped (percent to 0..100, checked to total) and never steps back while
// the same scan counts the same files.
export function mergeScanProgress(prev: ScanProgress | null, next: ScanProgress): ScanProgress {
  const total = Math.max(0, next.total || 0);
  let checked = Math.max(0, next.checked || 0);
  if (total > 0) checked = Math.min(checked, total);
  let percent = Math.min(100, Math.max(0, next.percent || 0));
  if (prev && prev.total === total && prev.stage === next.stage) {
    checked = Math.max(checked, prev.checked);
  }
  if (prev) percent = Math.max(percent, prev.percent);
  return { ...next, checked, total, percent };
}

export function scoreText(security: SecurityStatus, progress: ScanProgress | null): string {
  if (progress) return `${Math.round(progress.percent)}%`;
  if (security.state === 'verified') return '100%';
  if (security.state === 'failed') return '!';
  return '—';
}

export function checkRows(security: SecurityStatus, progress: ScanProgress | null, locale?: string): CheckRow[] {
  const policy: CheckRow = security.manifestVersion != null
    ? { label: 'Política de seguridad', value: `v${security.manifestVersion}`, mark: 'ok' }
    : { label: 'Política de seguridad', value: 'Sin descargar', mark: 'pending' };
  let files: CheckRow;
  let mods: CheckRow;
  if (progress) {
    files = { label: 'Archivos de GTA y SA-MP', value: progress.total > 0 ? `${count(progress.checked)} / ${count(progress.total)}` : 'Preparando', mark: 'busy' };
    mods = { label: 'Mods y programas no permitidos', value: 'Revisando', mark: 'busy' };
  } else if (security.state === 'verified') {
    files = { label: 'Archivos de GTA y SA-MP', value: 'Verificados', mark: 'ok' };
    mods = { label: 'Mods y programas no permitidos', value: 'Ninguno', mark: 'ok' };
  } else if (security.state === 'failed') {
    files = { label: 'Archivos de GTA y SA-MP', value: 'Con problemas', mark: 'bad' };
    mods = { label: 'Mods y programas no permitidos', value: 'Detectado', mark: 'bad' };
  } else {
    files = { label: 'Archivos de GTA y SA-MP', value: 'Sin revisar', mark: 'pending' };
    mods = { label: 'Mods y programas no permitidos', value: 'Sin revisar', mark: 'pending' };
  }
  const when = localDateTime(security.lastScan, locale);
  const last: CheckRow = when ? { label: 'Última revisión', value: when, mark: 'ok' } : { label: 'Última revisión', value: '—', mark: 'pending' };
  return [policy, files, mods, last];
}

export function scanLineText(progress: ScanProgress): string {
  return progress.currentItem
    ? `Revisando ${progress.currentItem}`
    : `Revisando ${count(progress.checked)} de ${count(progress.total)} archivos`;
}
