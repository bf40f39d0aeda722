// The game gate: the modal that blocks the launcher until the game is installed into a
// folder, or a foreign folder is adapted. The shell keys it on the package state and the
// installation, so the folder text and the free space start over whenever those change.
import { AlertTriangle, Download, FolderOpen, HardDrive, Loader2, Wrench } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

import { gigabytes } from '../logic/format';
import { FreeSpaceQuery, freeSpaceShort } from '../logic/freeSpace';
import { packageProgressText, progressWidth } from '../logic/rules';
import type { GamePackageProgress, GamePackageSnapshot } from '../types';

export interface GameGateProps {
  snapshot: GamePackageSnapshot;
  busy: boolean;
  progress: GamePackageProgress | null;
  productName: string;
  onInstall: (target: string) => void;
  onAdopt: () => void;
  onUseExisting: () => void;
  chooseFolder: (defaultPath: string) => Promise<string | null>;
  freeSpace: (path: string) => Promise<number | null>;
  onFolderChange: () => void;
}

function ProgressLine({ progress }: { progress: GamePackageProgress }) {
  return (
    <div className="gate-progress" role="status">
      <span>{packageProgressText(progress)}</span>
      <div className="bar"><div style={{ width: `${progressWidth(progress)}%` }} /></div>
    </div>
  );
}

export function GameGate(props: GameGateProps) {
  const { snapshot, busy, progress } = props;
  const install = snapshot.state === 'notInstalled';
  const [folder, setFolder] = useState(snapshot.suggestedPath ?? '');
  const [free, setFree] = useState<number | null>(snapshot.freeBytes ?? null);
  const query = useRef<FreeSpaceQuery | null>(null);
  const freeSpaceRef = useRef(props.freeSpace);
  freeSpaceRef.current = props.freeSpace;

  useEffect(() => {
    if (!install) return undefined;
    const q = new FreeSpaceQuery((path) => freeSpaceRef.current(path), setFree);
    query.current = q;
    q.change(folder);
    return () => { q.dispose(); query.current = null; };
    // The query lives as long as the gate; folder changes go through changeFolder.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [install]);

  const changeFolder = (text: string) => {
    setFolder(text);
    query.current?.change(text);
  };

  const browse = async () => {
    let chosen: string | null = null;
    try {
      chosen = await props.chooseFolder(folder);
    } catch {
      chosen = null;
    }
    if (chosen) {
      changeFolder(chosen);
      props.onFolderChange();
    }
  };

  if (!install) {
    return (
      <div className="gate" role="dialog" aria-modal="true" aria-label="Adaptar carpeta del GTA" tabIndex={-1}>
        <AlertTriangle size={28} aria-hidden="true" />
        <h2>Esta carpeta no es el GTA de Quenmar</h2>
        <p>
          En <strong>{snapshot.installation}</strong> faltan {snapshot.missing} archivos, {snapshot.modified} son
          distintos y {snapshot.extraCount} no son del juego. Puedes adaptarla: se descarga lo necesario y lo que
          sobra se aparta a una cuarentena (no se borra nada).
        </p>
        {progress && <ProgressLine progress={progress} />}
        <div className="gate-actions">
          <button type="button" className="button primary" disabled={busy} onClick={props.onAdopt}>
            {busy ? <Loader2 size={16} className="spin" aria-hidden="true" /> : <Wrench size={16} aria-hidden="true" />}
            {busy ? 'Adaptando…' : 'Adaptar esta carpeta'}
          </button>
        </div>
      </div>
    );
  }

  const size = snapshot.totalBytes ? gigabytes(snapshot.totalBytes) : '—';
  const short = freeSpaceShort(free, snapshot.totalBytes ?? null);
  const target = folder.trim();
  return (
    <div className="gate" role="dialog" aria-modal="true" aria-label="Instalar Quenmar" tabIndex={-1}>
      <HardDrive size={28} aria-hidden="true" />
      <h2>Instala Quenmar</h2>
      <p>El launcher descarga el GTA oficial ({size}), lo verifica archivo por archivo y lo deja listo para jugar.</p>
      <label className="field gate-field">
        <span>Carpeta</span>
        <div className="gate-folder">
          <input type="text" value={folder} spellCheck={false} disabled={busy}
            onChange={(e) => changeFolder(e.target.value)} />
          <button type="button" className="button secondary" disabled={busy} onClick={() => void browse()}>
            <FolderOpen size={16} aria-hidden="true" /> Cambiar
          </button>
        </div>
      </label>
      {free !== null && (
        <small className={short ? 'gate-free warning' : 'gate-free'} data-free-space>
          {`Libre en ese disco: ${gigabytes(free)}.`}
          {short
            ? ' No alcanza: elige otro disco.'
            : ` Si la carpeta tiene otras cosas, se instala en una subcarpeta "${props.productName}".`}
        </small>
      )}
      {progress && <ProgressLine progress={progress} />}
      <div className="gate-actions">
        <button type="button" className="button primary" disabled={busy || target === ''} onClick={() => props.onInstall(target)}>
          {busy ? <Loader2 size={16} className="spin" aria-hidden="true" /> : <Download size={16} aria-hidden="true" />}
          {busy ? 'Instalando…' : 'Instalar'}
        </button>
        <button type="button" className="button secondary" disabled={busy} onClick={props.onUseExisting}>
          <FolderOpen size={16} aria-hidden="true" /> Ya tengo el GTA de Quenmar
        </button>
      </div>
    </div>
  );
}
