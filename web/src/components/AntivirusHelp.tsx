import { FolderOpen, RotateCw, ShieldAlert, X } from 'lucide-react';
import { useRef } from 'react';

import { type AntivirusReason, antivirusText, antivirusTitle } from '../logic/messages';
import { useFocusReturn } from './focus';

export interface AntivirusHelpProps {
  reason: AntivirusReason;
  gameFolder: string | null;
  busy: boolean;
  onOpenFolder: () => void;
  onRetry: () => void;
  onClose: () => void;
}

// The header and the two buttons always show; what lies between scrolls when the window is
// short, and is a Tab stop of its own so that the keyboard can scroll it too.
export function AntivirusHelp({ reason, gameFolder, busy, onOpenFolder, onRetry, onClose }: AntivirusHelpProps) {
  const panel = useRef<HTMLDivElement>(null);
  useFocusReturn(panel);
  return (
    <div className="antivirus" role="alert" aria-label="Ayuda con el antivirus" ref={panel}>
      <div className="antivirus-head">
        <ShieldAlert size={20} aria-hidden="true" />
        <strong className="antivirus-title">{antivirusTitle(reason)}</strong>
        <button type="button" className="icon-button small" aria-label="Cerrar ayuda" title="Cerrar" onClick={onClose}>
          <X size={15} />
        </button>
      </div>
      <div className="antivirus-body" role="region" aria-label="Cómo permitir el juego" tabIndex={0}>
        <p className="antivirus-reason">{antivirusText(reason)}</p>
        <p className="antivirus-heading">Cómo permitirlo en Windows Defender</p>
        <ol className="antivirus-steps">
          <li>
            Abre <b>Seguridad de Windows</b> → <b>Protección contra virus y amenazas</b>.
          </li>
          <li>
            En «Configuración de antivirus y protección contra amenazas», entra a <b>Administrar la configuración</b>.
          </li>
          <li>
            Baja hasta <b>Exclusiones</b> → <b>Agregar o quitar exclusiones</b> → <b>Agregar una exclusión</b> →{' '}
            <b>Carpeta</b>.
          </li>
          <li>
            Elige la carpeta del juego
            {gameFolder ? (
              <>
                : <code className="folder">{gameFolder}</code>
              </>
            ) : (
              '.'
            )}
          </li>
        </ol>
        <p className="antivirus-other">
          Con otro antivirus (Avast, AVG, Kaspersky, ESET, McAfee…), busca «Excepciones» o «Exclusiones» y agrega la misma
          carpeta. Si puso un archivo en cuarentena, restáuralo. Después pulsa <b>Verificar de nuevo</b>.
        </p>
      </div>
      <div className="antivirus-actions">
        <button type="button" className="button primary" disabled={busy} onClick={onRetry}>
          <RotateCw size={16} aria-hidden="true" />
          {busy ? 'Revisando…' : 'Verificar de nuevo'}
        </button>
        <button type="button" className="button secondary" onClick={onOpenFolder}>
          <FolderOpen size={16} aria-hidden="true" />
          Abrir carpeta del juego
        </button>
      </div>
    </div>
  );
}
