// What the components view derives from the list, the progress and the install result.
import type { ComponentsInstallResult, ComponentsProgress, ComponentStatus } from '../types';
import { megabytes } from './format';

export function componentLine(c: ComponentStatus): string {
  if (c.state === 'outdated' && c.installedVersion && c.requiredVersion) {
    return `Tienes la ${c.installedVersion}; hace falta la ${c.requiredVersion} o más nueva.`;
  }
  if (c.state === 'missing' && c.missingFiles.length >= 1 && c.missingFiles.length <= 4) {
    return `Falta ${c.missingFiles.join(', ')}.`;
  }
  return c.description;
}

// Clamped to its totals, and within one phase of the same run the counts never step back.
export function mergeComponentsProgress(prev: ComponentsProgress | null, next: ComponentsProgress): ComponentsProgress {
  const count = (n: number) => Math.max(0, Number.isFinite(n) ? n : 0);
  const total = count(next.total);
  const totalBytes = count(next.totalBytes);
  let current = count(next.current);
  let receivedBytes = count(next.receivedBytes);
  if (total > 0) current = Math.min(current, total);
  if (totalBytes > 0) receivedBytes = Math.min(receivedBytes, totalBytes);
  if (prev && prev.phase === next.phase && prev.total === total && prev.totalBytes === totalBytes) {
    current = Math.max(current, prev.current);
    receivedBytes = Math.max(receivedBytes, prev.receivedBytes);
  }
  return { ...next, current, total, receivedBytes, totalBytes };
}

export function componentsProgressWidth(p: ComponentsProgress): number {
  const ratio = p.phase === 'download'
    ? (p.totalBytes > 0 ? p.receivedBytes / p.totalBytes : 0)
    : (p.total > 0 ? (p.current - 1) / p.total : 0);
  return Math.min(100, Math.max(0, Math.round(ratio * 100)));
}

export function componentsProgressText(p: ComponentsProgress): string {
  if (p.phase === 'download') {
    return `Descargando ${p.componentName ?? 'componentes'} · ${megabytes(p.receivedBytes)} de ${megabytes(p.totalBytes)}`;
  }
  return p.componentName === null
    ? 'Esperando el permiso de Windows…'
    : `Instalando ${p.componentName} (${p.current} de ${p.total})`;
}

export function componentsSummary(r: ComponentsInstallResult | null): string | null {
  if (!r || (r.installed.length === 0 && r.failed.length === 0 && !r.rebootRequired)) return null;
  let text = '';
  if (r.installed.length) text += `Se instaló: ${r.installed.join(', ')}. `;
  if (r.failed.length) text += `No se pudo instalar: ${r.failed.join(', ')}. `;
  if (r.rebootRequired) text += 'Reinicia Windows para terminar la instalación.';
  return text.trim();
}

export function installButtonText(list: ComponentStatus[] | null, installing: boolean): string {
  if (installing) return 'Instalando…';
  const missing = (list ?? []).filter((c) => c.state !== 'installed');
  if (missing.length === 0) return 'Todo instalado';
  return `Instalar lo que falta (${megabytes(missing.reduce((n, c) => n + c.downloadBytes, 0))})`;
}
