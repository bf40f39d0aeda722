// Where the keyboard's focus goes when what held it leaves the page: a dialog, a notice or the
// antivirus help that closes takes the focus with it, and the player must not be sent back to
// the top of the page.
import { type RefObject, useEffect, useState } from 'react';

const TAB_STOPS = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])';

// Whether Tab could land on the element now: in the page, enabled, shown and not inert.
export function canTakeFocus(el: Element | null): el is HTMLElement {
  return (
    el instanceof HTMLElement &&
    el.isConnected &&
    !(el as HTMLButtonElement).disabled &&
    el.tabIndex >= 0 &&
    el.getClientRects().length > 0 &&
    !el.closest('[inert]')
  );
}

// The controls Tab visits inside `roots`, in document order.
export function tabStops(roots: Element[]): HTMLElement[] {
  return roots.flatMap((root) => [...root.querySelectorAll(TAB_STOPS)].filter(canTakeFocus));
}

// The first control of what the player is looking at: the open dialog's, else the view's (Play
// on the main view, when it can be pressed; the view itself where it is a Tab stop), else the
// current view's navigation button.
export function firstControl(doc: Document): HTMLElement | null {
  for (const selector of ['.modal-layer [role="dialog"]', '.view']) {
    const root = doc.querySelector(selector);
    if (!root) continue;
    const first = tabStops([root])[0] ?? (canTakeFocus(root) ? root : undefined);
    if (first) return first;
  }
  const nav = doc.querySelector('.nav-button[aria-current="page"]');
  if (canTakeFocus(nav)) return nav;
  return tabStops([doc.body])[0] ?? null;
}

// For a layer that comes and goes (a dialog, a notice, the antivirus help): when it leaves the
// page and the focus went with it, the focus goes back to the control that held it when the
// layer appeared, if that can still take it, else to the first control. A focus the player
// already moved elsewhere stays where it is.
export function useFocusReturn(layer: RefObject<HTMLElement | null>): void {
  // Read while rendering, before the layer's own focus moves and the page behind turns inert.
  const [opener] = useState(() => (typeof document === 'undefined' ? null : document.activeElement));
  useEffect(() => {
    const root = layer.current;
    if (!root) return undefined;
    return () => {
      // Still in the page: not a close (React's development check mounts twice).
      if (root.isConnected) return;
      const doc = root.ownerDocument;
      const now = doc.activeElement;
      if (now !== null && now !== doc.body) return;
      const target = canTakeFocus(opener) ? opener : firstControl(doc);
      target?.focus();
    };
    // The opener is the one of this layer's appearance.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
