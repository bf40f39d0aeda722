// The components view: the Windows runtimes the game needs, their state, and the one-run
// install of whatever is missing.
import { AlertTriangle, Check, Download, Info, Loader2, PackageCheck, PackageX, RefreshCw, X } from 'lucide-react';

import {
  componentLine,
  componentsProgressText,
  componentsProgressWidth,
  componentsSummary,
  installButtonText,
} from '../logic/components';
import type { ComponentsInstallResult, ComponentsProgress, ComponentStatus } from '../types';

export interface ComponentsProps {
  components: ComponentStatus[] | null;
  checkFailed: boolean;
  progress: ComponentsProgress | null;
  busy: boolean;
  result: ComponentsInstallResult | null;
  onInstall: () => void;
  onRefresh: () => void;
}

const STATE_TEXT: Record<string, string> = { installed: 'Instalado', missing: 'Falta', outdated: 'Desactualizado' };

function StateIcon({ state }: { state: string }) {
  if (state === 'installed') return <Check size={16} className="mark ok" aria-hidden="true" />;
  if (state === 'missing') return <X size={16} className="mark bad" aria-hidden="true" />;
  return <AlertTriangle size={16} className="mark warn" aria-hidden="true" />;
}

export function Components({ components, checkFailed, progress, busy, result, onInstall, onRefresh }: ComponentsProps) {
  const missing = (components ?? []).filter((c) => c.state !== 'installed');
  const requiredMissing = missing.some((c) => c.required);
  const installed = (components ?? []).length - missing.length;
  const summary = busy ? null : componentsSummary(result);
  const HeadIcon = missing.length === 0 ? PackageCheck : PackageX;
  return (
    <section className="components-view">
      <header className="view-heading">
        <HeadIcon size={28} className={requiredMissing ? 'bad' : undefined} aria-hidden="true" />
        <span className="kicker"> Requisitos de Windows</span>
        <h1>Componentes</h1>
        <p>Visual C++ y DirectX 9 que usan el GTA, SA-MP y los mods. Se descargan de Quenmar y solo se instalan si llevan la firma de Microsoft.</p>
      </header>
      <section className="panel components-panel">
        <div className={components && missing.length === 0 ? 'score' : 'score dimmed'}>
          <strong data-score>{components ? `${installed}/${components.length}` : '—'}</strong>
          <span>Listos</span>
        </div>
        <div>
          {!components ? (
            checkFailed ? (
              <p data-components-failed>No se pudieron revisar los componentes de esta PC.</p>
            )
              : <p><Loader2 size={16} className="spin" aria-hidden="true" /> Revisando esta PC…</p>
          ) : (
            <ul className="component-rows">
              {components.map((c) => (
                <li key={c.id} data-component={c.id}>
                  <StateIcon state={c.state} />
                  <div><strong>{c.name}</strong><small>{componentLine(c)}</small></div>
                  <span className={c.required ? 'tag highlight' : 'tag'}>{c.required ? 'Necesario' : 'Para mods'}</span>
                  <span className="value">{STATE_TEXT[c.state] ?? c.state}</span>
                </li>
              ))}
            </ul>
          )}
          {progress && (
            <div className="components-progress" role="status">
              <div className="bar"><div style={{ width: `${componentsProgressWidth(progress)}%` }} /></div>
              <span>{componentsProgressText(progress)}</span>
            </div>
          )}
        </div>
      </section>
      {summary && result && (
        <p className={result.failed.length ? 'summary bad' : 'summary'} data-components-summary>
          {result.failed.length ? <AlertTriangle size={16} aria-hidden="true" /> : <Check size={16} aria-hidden="true" />} {summary}
        </p>
      )}
      <div className="row">
        <button type="button" className="button primary" disabled={busy || missing.length === 0} onClick={onInstall}>
          {busy ? <Loader2 size={16} className="spin" aria-hidden="true" /> : missing.length > 0 && <Download size={16} aria-hidden="true" />}
          {installButtonText(components, busy)}
        </button>
        <button type="button" className="button secondary" disabled={busy} onClick={onRefresh}>
          <RefreshCw size={16} aria-hidden="true" /> Revisar de nuevo
        </button>
      </div>
      <p className="note"><Info size={14} aria-hidden="true" /> Windows te pedirá permiso una sola vez. Se instalan las versiones de 32 bits, las que usa GTA San Andreas.</p>
    </section>
  );
}
