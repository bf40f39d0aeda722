import { type ReactNode, useEffect, useRef } from 'react';

import { tabStops, useFocusReturn } from './focus';

// A modal layer over the content area: one dialog centred above the notices tray. Tab and
// Shift+Tab go round the dialog and the notices shown over it and never reach the page behind
// (which the shell makes inert while a layer is open). When it closes, the focus goes back to
// the page (see useFocusReturn).
export function ModalLayer({ children, below }: { children: ReactNode; below?: ReactNode }) {
  const layer = useRef<HTMLDivElement>(null);
  useFocusReturn(layer);
  useEffect(() => {
    const root = layer.current;
    if (!root) return;
    if (!root.contains(document.activeElement)) {
      const dialog = root.querySelector<HTMLElement>('[role="dialog"]');
      (tabStops(dialog ? [dialog] : [root])[0] ?? dialog)?.focus();
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      const stops = tabStops([root]);
      if (stops.length === 0) return;
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at === stops.length - 1 ? 0 : at + 1);
      stops[next].focus();
    };
    // A press behind the layer (the inert page, the window's own controls) keeps the focus
    // where it is; the press itself still does what it does there.
    const onPress = (e: MouseEvent) => {
      if (!root.contains(e.target as Node)) e.preventDefault();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onPress, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onPress, true);
    };
  }, []);
  return (
    <div className="modal-layer" ref={layer}>
      <div className="modal-centre">{children}</div>
      {below}
    </div>
  );
}
