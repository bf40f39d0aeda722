// Placeholder of the game gate: the modal that blocks the launcher until the game is installed
// or a foreign folder is adapted. It already blocks (the login gate stays hidden beneath it)
// and names its mode; the folder field, free space and the install and adopt buttons come
// with the package views, which call PageStore.installPackage, adoptPackage and
// useExistingFolder.
import { AlertTriangle, HardDrive } from 'lucide-react';

import type { GamePackageSnapshot } from '../types';

export function GameGate({ snapshot }: { snapshot: GamePackageSnapshot }) {
  const install = snapshot.state === 'notInstalled';
  return (
    <div className="modal-layer">
      <div className="gate" role="dialog" aria-modal="true" aria-label={install ? 'Instalar Quenmar' : 'Adaptar carpeta del GTA'}>
        {install ? <HardDrive size={28} aria-hidden="true" /> : <AlertTriangle size={28} aria-hidden="true" />}
        <h2>{install ? 'Instala Quenmar' : 'Esta carpeta no es el GTA de Quenmar'}</h2>
      </div>
    </div>
  );
}
