// Inside the desktop window the page behaves like an application, not a browser tab: no
// reloads, navigation, printing, developer tools or context menu outside text fields.
import { blocksKey } from './rules';

function editable(target: EventTarget | null): boolean {
  const el = target as Element | null;
  if (!el || typeof el.closest !== 'function') return false;
  return el.closest('input, textarea, [contenteditable="true"]') !== null;
}

export function installKeyGuard(doc: Document): () => void {
  const onContextMenu = (e: MouseEvent) => {
    if (!editable(e.target)) e.preventDefault();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (blocksKey(e)) {
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
    }
  };
  const onMouseUp = (e: MouseEvent) => {
    if (e.button === 3 || e.button === 4) e.preventDefault();
  };
  doc.addEventListener('contextmenu', onContextMenu, true);
  doc.addEventListener('keydown', onKeyDown, true);
  doc.addEventListener('mouseup', onMouseUp, true);
  return () => {
    doc.removeEventListener('contextmenu', onContextMenu, true);
    doc.removeEventListener('keydown', onKeyDown, true);
    doc.removeEventListener('mouseup', onMouseUp, true);
  };
}
