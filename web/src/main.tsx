import '@fontsource-variable/inter';
import '@fontsource-variable/sora';
import './styles.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { App } from './App';
import { brand } from './brand';
import { chooseBridge } from './bridge';
import { installKeyGuard } from './logic/keyguard';
import { PageStore } from './logic/store';
import { PageContext } from './usePage';

const { bridge, desktop } = chooseBridge(brand);
if (desktop) installKeyGuard(document);

// One store for the life of the page; the start-up and the polling begin as it opens.
const store = new PageStore(bridge);
store.startPolling(window, document);
void store.startUp();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <PageContext.Provider value={{ store, bridge }}>
      <App />
    </PageContext.Provider>
  </StrictMode>,
);
