import { Minus, Settings, X } from 'lucide-react';
import { useEffect, useState } from 'react';

import { closeWindow, hasDesktopShell, invoke, minimizeWindow } from './bridge';

type Reading = { state: 'loading' } | { state: 'ok'; value: unknown } | { state: 'error'; code: string };

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return 'UNKNOWN_ERROR';
}

export function App() {
  const [snapshot, setSnapshot] = useState<Reading>({ state: 'loading' });

  useEffect(() => {
    let open = true;
    invoke('get_launcher_snapshot').then(
      (value) => open && setSnapshot({ state: 'ok', value }),
      (error: unknown) => open && setSnapshot({ state: 'error', code: errorText(error) }),
    );
    return () => {
      open = false;
    };
  }, []);

  return (
    <div className="frame" style={{ backgroundImage: "url('/assets/brand/quenmar-fondo.jpg')" }}>
      <header className="titlebar" data-drag-region>
        <div className="brand">
          <img className="brand-emblem" src="/assets/brand/quenmar-emblema.png" alt="" draggable={false} />
          <span className="brand-name">Quenmar</span>
          <span className="brand-kicker">Launcher oficial</span>
        </div>
        <div className="titlebar-right">
          <span className="identity">Sin sesión</span>
          <button className="icon-button" type="button" aria-label="Abrir ajustes" title="Ajustes">
            <Settings size={17} />
          </button>
          <div className="window-controls">
            <button className="window-button" type="button" aria-label="Minimizar" title="Minimizar"
              onClick={() => void minimizeWindow().catch(() => {})}>
              <Minus size={16} />
            </button>
            <button className="window-button close" type="button" aria-label="Cerrar" title="Cerrar"
              onClick={() => void closeWindow().catch(() => {})}>
              <X size={16} />
            </button>
          </div>
        </div>
      </header>
      <main className="content">
        <h1>Estado del launcher</h1>
        {!hasDesktopShell() && <p className="muted">Esta página funciona dentro del launcher de escritorio.</p>}
        {snapshot.state === 'loading' && <p className="muted">Cargando el launcher</p>}
        {snapshot.state === 'ok' && (
          <pre className="snapshot" data-testid="snapshot">{JSON.stringify(snapshot.value, null, 2)}</pre>
        )}
        {snapshot.state === 'error' && (
          <p className="error" data-testid="snapshot-error">
            No se pudo leer el estado del launcher: <code>{snapshot.code}</code>
          </p>
        )}
      </main>
    </div>
  );
}
