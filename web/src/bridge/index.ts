// The bridge is chosen once, when the page starts: the desktop one inside the shell, the
// demo one in an ordinary browser.
import type { Brand } from '../brand';
import { createDemoBridge } from './demo';
import { createDesktopBridge } from './desktop';
import { hasDesktopShell } from './shell';
import type { PageBridge } from './types';

export type { PageBridge } from './types';

export function chooseBridge(brand: Brand): { bridge: PageBridge; desktop: boolean } {
  if (hasDesktopShell()) return { bridge: createDesktopBridge(brand), desktop: true };
  return { bridge: createDemoBridge(), desktop: false };
}
