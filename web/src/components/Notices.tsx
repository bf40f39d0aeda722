import { Loader2, X } from 'lucide-react';
import { useRef } from 'react';

import type { CloseRetry, InfoNotice } from '../logic/store';
import { useFocusReturn } from './focus';

export function ErrorNotice(props: {
  text: string;
  closeRetry: CloseRetry | null;
  closingGame: boolean;
  onCloseAndContinue: () => void;
  onClose: () => void;
}) {
  const offer = props.closeRetry !== null && props.closeRetry.text === props.text;
  const box = useRef<HTMLDivElement>(null);
  useFocusReturn(box);
  return (
    <div className="notice tone-error" role="alert" ref={box}>
      <p className="notice-text">{props.text}</p>
      {offer && (
        <button type="button" className="button secondary small" disabled={props.closingGame} onClick={props.onCloseAndContinue}>
          {props.closingGame && <Loader2 size={14} className="spin" aria-hidden="true" />}
          Cerrar el GTA y continuar
        </button>
      )}
      <button type="button" className="icon-button small notice-close" aria-label="Cerrar aviso" title="Cerrar"
        disabled={props.closingGame} onClick={props.onClose}>
        <X size={15} />
      </button>
    </div>
  );
}

export function InfoNoticeBox({ info, onClose }: { info: InfoNotice; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useFocusReturn(box);
  return (
    <div className="notice tone-info" role="status" ref={box}>
      <p className="notice-text">{info.text}</p>
      {info.detail && <small className="notice-detail">{info.detail}</small>}
      <button type="button" className="icon-button small notice-close" aria-label="Cerrar aviso" title="Cerrar" onClick={onClose}>
        <X size={15} />
      </button>
    </div>
  );
}
