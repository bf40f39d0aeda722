import { type ReactNode, useEffect, useRef } from 'react';

const TAB_STOPS = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])';

// The controls Tab visits inside `roots`, in document order.
function tabStops(roots: Element[]): HTMLElement[] {
  return roots.flatMap((root) =>
    [...root.querySelectorAll<HTMLElement>(TAB_STOPS)].filter(
      (el) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest('[inert]'),
    ),
  );
}

// A modal layer over the content area: one dialog centred above the notices tray. Tab and
// Shift+Tab go round the dialog and the notices shown over it and never reach the page behind
// (which the shell makes inert while a layer is open).
export function ModalLayer({ children, below }: { children: ReactNode; below?: ReactNode }) {
  const layer = useRef<HTMLDivElement>(null);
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
