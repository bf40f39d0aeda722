import { createContext, useContext, useSyncExternalStore } from 'react';

import type { PageBridge } from './bridge/types';
import type { PageState, PageStore } from './logic/store';

export interface PageContextValue {
  store: PageStore;
  bridge: PageBridge;
}

export const PageContext = createContext<PageContextValue | null>(null);

export function usePage(): PageContextValue & { state: PageState } {
  const value = useContext(PageContext);
  if (!value) throw new Error('page context missing');
  const state = useSyncExternalStore(value.store.subscribe, value.store.getState);
  return { ...value, state };
}
