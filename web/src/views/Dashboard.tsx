import { AlertTriangle, Gauge, Gamepad2, Server, ShieldCheck, Sparkles, Users, Wrench } from 'lucide-react';

import { brand } from '../brand';
import { playDisabled, playHint, statusCards, type Tone } from '../logic/rules';
import type { LauncherSnapshot } from '../types';

export interface DashboardProps {
  snapshot: LauncherSnapshot;
  busy: boolean;
  gameReady: boolean;
  missingComponents: boolean;
  productName: string;
  onPlay: () => void;
  onVerify: () => void;
  onOpenComponents: () => void;
  onOpenPerformance: () => void;
}

const CARD_ICONS = [Server, Users, Gamepad2, ShieldCheck];

export function Dashboard(p: DashboardProps) {
  const inputs = {
    busy: p.busy,
    serverState: p.snapshot.server.state,
    securityState: p.snapshot.security.state,
    gameReady: p.gameReady,
    missingComponents: p.missingComponents,
  };
  const disabled = playDisabled(inputs);
  const hint = playHint(inputs);
  const cards = statusCards(p.snapshot);
  return (
    <section className="dashboard">
      <span className="kicker">
        <Sparkles size={14} aria-hidden="true" /> Roleplay en español · SA-MP
      </span>
      <h1 className="hero-title" aria-label={p.productName}>
        {brand.wordmark ? <img src={brand.wordmark} alt="" draggable={false} /> : p.productName}
      </h1>
      <p className="lead">
        {brand.tagline} Tu GTA se verifica antes de cada sesión para que todos jueguen en igualdad.
      </p>
      <section className="status-grid" aria-label="Estado del servidor y de la seguridad">
        {cards.map((card, i) => {
          const Icon = CARD_ICONS[i];
          return (
            <article key={card.eyebrow} className={`card tone-${card.tone satisfies Tone}`}>
              <Icon size={18} className="card-icon" aria-hidden="true" />
              <span className="card-eyebrow">{card.eyebrow}</span>
              <strong className="card-value">{card.value}</strong>
              <span className="card-detail">{card.detail}</span>
            </article>
          );
        })}
      </section>
      <div className="play-row">
        <button type="button" className="play" aria-label="Jugar" disabled={disabled} onClick={p.onPlay}>
          <Gamepad2 size={26} aria-hidden="true" />
          <span className="play-text">
            {/* Both labels take the same cell, the one not shown kept invisible, so Play keeps
                its width when its label changes. */}
            <span className="play-label">
              <span className={p.busy ? 'reserve' : undefined} aria-hidden={p.busy || undefined}>Jugar</span>
              <span className={p.busy ? undefined : 'reserve'} aria-hidden={!p.busy || undefined}>Preparando…</span>
            </span>
            <span className="play-sub">Entrar a la ciudad</span>
          </span>
        </button>
        {hint === 'components' && (
          <button type="button" className="warning-link" onClick={p.onOpenComponents}>
            <Wrench size={15} aria-hidden="true" /> Faltan componentes de Windows para el juego · Revisar
          </button>
        )}
        {hint === 'verify' && (
          <button type="button" className="warning-link" onClick={p.onVerify}>
            <AlertTriangle size={15} aria-hidden="true" /> Tu GTA no está verificado · Verificar de nuevo
          </button>
        )}
        {hint === 'protected' && (
          <span className="protected">
            <ShieldCheck size={15} aria-hidden="true" /> Protegido por una política de seguridad firmada
          </span>
        )}
      </div>
      <button type="button" className="performance-link" onClick={p.onOpenPerformance}>
        <Gauge size={15} aria-hidden="true" />
        {p.snapshot.preferences.performanceMode ? (
          <span>
            Modo rendimiento activado · <b>Cambiar opciones</b>
          </span>
        ) : (
          <span>
            ¿El juego va lento? Activa el <b>modo rendimiento</b> en Ajustes
          </span>
        )}
      </button>
    </section>
  );
}
