// The settings view: game folder, account, performance options, launcher preferences,
// version and security information, update check and the advanced actions. It keeps no
// copy of the preferences: each control sends a change and shows the core's answer.
import { Eraser, FileText, FolderSearch, Gauge, LogOut, RefreshCw, ShieldCheck, SlidersHorizontal } from 'lucide-react';
import { useEffect, useRef } from 'react';

import { localTimeOfDay, rankText } from '../logic/format';
import { digestText, optionOn, PERFORMANCE_OPTIONS, SECURITY_TEXT, signatureText, updateLine, withOption } from '../logic/settings';
import type { PreferencesChange } from '../logic/store';
import type { ClientIntegrity, LauncherAccount, LauncherSnapshot, UpdateCheck } from '../types';

export interface SettingsProps {
  snapshot: LauncherSnapshot;
  account: LauncherAccount | null;
  update: UpdateCheck | null;
  updateInstalling: boolean;
  selfIntegrity: ClientIntegrity | null;
  focusPerformance: boolean;
  onBrowse: () => void;
  onLogout: () => void;
  onPreferences: (change: PreferencesChange) => void;
  onResetCache: () => void;
  onCheckUpdate: () => void;
  onOpenLogs: () => void;
  onRescan: () => void;
}

function Check({ label, checked, onChange, disabled, detail }: {
  label: string; checked: boolean; onChange?: (on: boolean) => void; disabled?: boolean; detail?: string;
}) {
  return (
    <label className="check">
      <input type="checkbox" checked={checked} disabled={disabled} readOnly={!onChange}
        onChange={(e) => onChange?.(e.target.checked)} />
      <span>{detail ? <strong>{label}</strong> : label}{detail && <small>{detail}</small>}</span>
    </label>
  );
}

export function Settings(p: SettingsProps) {
  const prefs = p.snapshot.preferences;
  const perfRef = useRef<HTMLElement>(null);
  useEffect(() => {
    if (p.focusPerformance) perfRef.current?.scrollIntoView({ block: 'start' });
  }, [p.focusPerformance]);
  const install = p.snapshot.installation;
  const manifest = p.snapshot.security?.manifestVersion;
  const digest = p.selfIntegrity?.executableSha256 ?? undefined;
  return (
    <section className="settings-view">
      <header className="view-heading">
        <span className="kicker"><SlidersHorizontal size={14} aria-hidden="true" /> Preferencias del launcher</span>
        <h1>Ajustes</h1>
        <p>Carpeta del juego, tu cuenta, cómo se comporta el launcher e información de seguridad.</p>
      </header>
      <section className="panel">
        <h2>Juego</h2>
        <label className="field">
          <span>Carpeta de GTA San Andreas</span>
          <div className="row">
            <input type="text" readOnly value={install?.path || 'Aún no elegiste una carpeta'} />
            <button type="button" className="button secondary" onClick={p.onBrowse}>
              <FolderSearch size={16} aria-hidden="true" /> Buscar
            </button>
          </div>
        </label>
        <label className="field">
          <span>Cuenta</span>
          <div className="row">
            <input type="text" readOnly value={p.account?.username ?? 'Sin sesión'} />
            {p.account && (
              <button type="button" className="button secondary" onClick={p.onLogout}>
                <LogOut size={16} aria-hidden="true" /> Cerrar sesión
              </button>
            )}
          </div>
        </label>
      </section>
      <section id="rendimiento" ref={perfRef} className={p.focusPerformance ? 'panel focused' : 'panel'}>
        <h2><Gauge size={16} aria-hidden="true" /> Rendimiento</h2>
        <p>Para PCs de pocos recursos. Activa el modo y marca lo que quieres apagar; se aplica la próxima vez que abras el juego. Si sigue lento, quita en Mods los más pesados: ENB, Vegetación, Iluminación mejorada, Armas HD y Efectos y mar.</p>
        <Check label="Modo rendimiento" checked={prefs.performanceMode} onChange={(on) => p.onPreferences({ performanceMode: on })} />
        <fieldset className={prefs.performanceMode ? 'options' : 'options dimmed'} disabled={!prefs.performanceMode}
          aria-label="Qué apaga el modo rendimiento">
          {PERFORMANCE_OPTIONS.map((o) => (
            <Check key={o.bit} label={o.label} detail={o.detail} checked={optionOn(prefs.performanceOptions, o.bit)}
              onChange={(on) => p.onPreferences((base) => ({ performanceOptions: withOption(base.performanceOptions, o.bit, on) }))} />
          ))}
        </fieldset>
      </section>
      <section className="panel">
        <h2>Launcher</h2>
        <Check label="Iniciar minimizado" checked={prefs.startMinimized} onChange={(on) => p.onPreferences({ startMinimized: on })} />
        <span className="dimmed"><Check label="Las actualizaciones firmadas se revisan e instalan en cada inicio" checked /></span>
        <Check label="Ocultar al abrir el juego (el monitor de seguridad sigue activo)" checked={prefs.closeAfterLaunch}
          onChange={(on) => p.onPreferences({ closeAfterLaunch: on })} />
        <Check label="Mostrar en Discord que estoy en Quenmar (tiempo de juego y botones a la web y al Discord)"
          checked={prefs.discordPresence} onChange={(on) => p.onPreferences({ discordPresence: on })} />
      </section>
      <dl className="panel info-grid">
        <div><dt>Versión de GTA</dt><dd>{install?.gameVersion || 'Desconocida'}</dd></div>
        <div><dt>Versión de SA-MP</dt><dd>{install?.clientVersion || 'Desconocida'}</dd></div>
        <div><dt>Política de seguridad</dt><dd>{manifest != null ? `v${manifest}` : 'No disponible'}</dd></div>
        <div><dt>Estado de seguridad</dt><dd>{SECURITY_TEXT[p.snapshot.security?.state] ?? ''}</dd></div>
        <div><dt>Rango</dt><dd>{rankText(p.account)}</dd></div>
        <div><dt>La sesión vence</dt><dd>{localTimeOfDay(p.account?.expiresAt) ?? '—'}</dd></div>
      </dl>
      <section className="panel">
        <h2>Actualizaciones</h2>
        <p data-update-line>{updateLine(p.update, p.updateInstalling)}</p>
        {!p.update?.available && (
          <button type="button" className="button secondary" onClick={p.onCheckUpdate}>
            <RefreshCw size={16} aria-hidden="true" /> Buscar ahora
          </button>
        )}
      </section>
      <dl className="panel info-grid">
        <div><dt>Autoverificación del launcher</dt><dd>{signatureText(p.selfIntegrity)}</dd></div>
        <div><dt>SHA-256 del ejecutable</dt><dd title={digest}>{digestText(p.selfIntegrity)}</dd></div>
      </dl>
      <section className="panel">
        <h2>Avanzado</h2>
        <div className="row">
          <button type="button" className="button secondary" onClick={p.onOpenLogs}><FileText size={16} aria-hidden="true" /> Registros del launcher</button>
          <button type="button" className="button secondary" onClick={p.onRescan}><ShieldCheck size={16} aria-hidden="true" /> Verificar instalación</button>
          <button type="button" className="button secondary" onClick={p.onResetCache}><Eraser size={16} aria-hidden="true" /> Borrar caché de revisión</button>
        </div>
      </section>
    </section>
  );
}
