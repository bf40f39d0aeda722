// The security view: the policy version, the state of the game files, forbidden mods or
// programs, the last check and, when the check failed, the detection code for the staff.
import { Check, CircleDashed, FolderOpen, Loader2, ShieldAlert, ShieldCheck, X } from 'lucide-react';

import { checkRows, type Mark, scanLineText, scoreText } from '../logic/security';
import type { LauncherSnapshot, ScanProgress } from '../types';

export interface SecurityProps {
  snapshot: LauncherSnapshot;
  progress: ScanProgress | null;
  busy: boolean;
  onScan: () => void;
  onOpenFolder: () => void;
}

function MarkIcon({ mark }: { mark: Mark }) {
  if (mark === 'ok') return <Check size={16} className="mark ok" aria-hidden="true" />;
  if (mark === 'bad') return <X size={16} className="mark bad" aria-hidden="true" />;
  if (mark === 'busy') return <Loader2 size={16} className="mark busy spin" aria-hidden="true" />;
  return <CircleDashed size={16} className="mark pending" aria-hidden="true" />;
}

export function Security({ snapshot, progress, busy, onScan, onOpenFolder }: SecurityProps) {
  const security = snapshot.security;
  const failed = security.state === 'failed';
  const detection = failed ? security.detection : null;
  const dim = !(security.state === 'verified' || progress);
  return (
    <section className="security-view">
      <header className="view-heading">
        {failed ? <ShieldAlert size={28} className="bad" aria-hidden="true" /> : <ShieldCheck size={28} aria-hidden="true" />}
        <span className="kicker"> Centro de seguridad</span>
        <h1>{failed ? 'La verificación falló' : 'Verificación del juego'}</h1>
        <p>{failed ? 'Se encontró una modificación no permitida en tu GTA.'
          : 'Revisamos tus archivos y lo que corre junto al juego, con una política firmada por Quenmar.'}</p>
      </header>
      {detection ? (
        <section className="panel detection" aria-label="Detección de seguridad">
          <p className="small-caps">Código de detección</p>
          <p className="detection-id">{detection.detectionId}</p>
          <p>{detection.message}</p>
          <p>Si crees que es un error, envía este código al staff por Discord.</p>
        </section>
      ) : (
        <section className="panel scan-panel">
          <div className={dim ? 'score dimmed' : 'score'}>
            <strong data-score>{scoreText(security, progress)}</strong>
            <span>Integridad</span>
          </div>
          <ul className="check-rows">
            {checkRows(security, progress).map((r) => (
              <li key={r.label}><MarkIcon mark={r.mark} /><span>{r.label}</span><span className="value">{r.value}</span></li>
            ))}
          </ul>
          {progress && (
            <div className="scan-progress" role="status">
              <div className="bar"><div style={{ width: `${Math.min(100, Math.max(0, progress.percent))}%` }} /></div>
              <span>{scanLineText(progress)}</span>
            </div>
          )}
        </section>
      )}
      <div className="row">
        <button type="button" className="button primary" disabled={busy} onClick={onScan}>
          {busy ? 'Revisando…' : 'Verificar mi GTA'}
        </button>
        <button type="button" className="button secondary" onClick={onOpenFolder}>
          <FolderOpen size={16} aria-hidden="true" /> Abrir carpeta del juego
        </button>
      </div>
    </section>
  );
}
