import { Globe, Home, Layers, Loader2, Minus, Package, Settings, ShieldCheck, SlidersHorizontal, Wrench, X } from 'lucide-react';
import type { ComponentType, ReactNode } from 'react';

import { brand } from './brand';
import { AntivirusHelp } from './components/AntivirusHelp';
import { DiscordGlyph } from './components/DiscordGlyph';
import { GameGate } from './components/GameGate';
import { LoginGate } from './components/LoginGate';
import { ModalLayer } from './components/ModalLayer';
import { ErrorNotice, InfoNoticeBox } from './components/Notices';
import { identityText } from './logic/format';
import {
  componentsDot,
  footerVersion,
  gameGateShown,
  gameReady,
  missingComponents,
  modsAttention,
  packageProgressText,
  progressWidth,
  SERVER_FOOTER,
} from './logic/rules';
import {
  bootLoaderShown,
  gameFolderOf,
  isBusy,
  isMainViewBusy,
  isPackageBusy,
  loginGateShown,
  type PageState,
  type View,
} from './logic/store';
import { usePage } from './usePage';
import { Dashboard } from './views/Dashboard';
import { Components as ComponentsView } from './views/Components';
import { Mods as ModsView } from './views/Mods';
import { Security as SecurityView } from './views/Security';
import { Settings as SettingsView } from './views/Settings';

interface NavEntry {
  view: View;
  label: string;
  icon: ComponentType<{ size?: number }>;
  dot?: (s: PageState) => 'red' | 'amber' | null;
}

const NAVIGATION: NavEntry[] = [
  { view: 'dashboard', label: 'Inicio', icon: Home },
  { view: 'security', label: 'Seguridad', icon: ShieldCheck },
  { view: 'components', label: 'Componentes', icon: Wrench, dot: (s) => componentsDot(s.components) },
  { view: 'mods', label: 'Mods', icon: Layers, dot: (s) => (modsAttention(s.mods) ? 'amber' : null) },
  { view: 'settings', label: 'Ajustes', icon: SlidersHorizontal },
];

export function App() {
  const { state, store, bridge } = usePage();
  const ignore = (p: Promise<unknown>) => void p.catch(() => {});
  const busy = isBusy(state);
  const packageBusy = isPackageBusy(state);
  const gate = gameGateShown(state.pkg);
  const ready = gameReady(state.pkg);
  const requiredMissing = missingComponents(state.components).some((c) => c.required);

  // Each view takes its inputs from `state` and changes it only through the store's actions.
  const views: Record<View, () => ReactNode> = {
    dashboard: () => (
      <Dashboard
        snapshot={state.snapshot}
        busy={isMainViewBusy(state)}
        gameReady={ready}
        missingComponents={requiredMissing}
        productName={brand.productName}
        onPlay={() => void store.play()}
        onVerify={() => void store.verify()}
        onOpenComponents={() => store.navigate('components')}
        onOpenPerformance={() => store.openPerformance()}
      />
    ),
    security: () => (
      <SecurityView snapshot={state.snapshot} progress={state.scanProgress} busy={busy}
        onScan={() => void store.verify()} onOpenFolder={() => ignore(bridge.openGameFolder())} />
    ),
    components: () => (
      <ComponentsView components={state.components} checkFailed={state.checkFailed} progress={state.componentsProgress}
        busy={state.componentsInstalling} result={state.componentsResult}
        onInstall={() => void store.installComponents()} onRefresh={() => void store.refreshComponents()} />
    ),
    mods: () => (
      <ModsView snapshot={state.mods} loadFailed={state.loadFailed}
        busyModId={state.busyModId} progress={state.modsProgress} message={state.modsMessage} closingGame={state.closingGame}
        onInstall={(modId, variantId) => void store.installMod(modId, variantId)}
        onUninstall={(modId) => void store.uninstallMod(modId)} onRefresh={() => void store.readMods()}
        onCloseGame={() => void store.closeGameFromMods()} onOpenSettings={() => store.navigate('settings')} />
    ),
    settings: () => (
      <SettingsView snapshot={state.snapshot} account={state.account} update={state.update} updateInstalling={state.updateInstalling}
        selfIntegrity={state.selfIntegrity} focusPerformance={state.focusPerformance}
        onBrowse={() => void store.browseSettingsFolder()} onLogout={() => void store.logout()}
        onPreferences={(change) => void store.changePreferences(change)} onResetCache={() => void store.resetScanCache()}
        onCheckUpdate={() => void store.manualUpdateCheck()} onOpenLogs={() => ignore(bridge.openLogs())}
        onRescan={() => void store.scan()} />
    ),
  };

  const server = SERVER_FOOTER[state.snapshot.server.state] ?? SERVER_FOOTER.checking;
  const loginShown = loginGateShown(state);
  // While a gate is open the page behind it takes neither the pointer nor the focus; the
  // window's own controls stay usable.
  const modal = (gate && state.pkg !== null) || loginShown;
  // What the start-up loader covers is out of reach as well.
  const booting = bootLoaderShown(state);
  // The mods list scrolls in the view's box; it is a Tab stop of its own, so that the keyboard
  // can scroll it while an install disables every card.
  const scroller = state.view === 'mods' ? { role: 'region', 'aria-label': 'Lista de mods', tabIndex: 0 } : {};

  const banner = packageBusy && !gate && state.packageProgress && (
    <div className="package-banner" role="status">
      <span>{packageProgressText(state.packageProgress)}</span>
      <div className="bar"><div style={{ width: `${progressWidth(state.packageProgress)}%` }} /></div>
    </div>
  );
  const notice = state.notice !== null && state.reason === null && (
    <ErrorNotice text={state.notice} closeRetry={state.closeRetry} closingGame={state.closingGame}
      onCloseAndContinue={() => void store.closeAndContinue()} onClose={() => store.clearNotice()} />
  );
  const info = state.info !== null && state.notice === null && state.reason === null && (
    <InfoNoticeBox info={state.info} onClose={() => store.clearInfo()} />
  );
  // The notices and the package banner take a lane of their own under the view (or under an
  // open gate), which makes room for them, so they never lie over a control.
  const tray = (banner || notice || info) && (
    <div className="tray">
      {banner}
      {notice}
      {info}
    </div>
  );

  return (
    <div className="frame">
      <aside className="sidebar" inert={modal}>
        <img className="sidebar-emblem" src={brand.emblem} alt="" draggable={false} />
        <nav className="navigation" aria-label="Navegación del launcher">
          {NAVIGATION.map(({ view, label, icon: Icon, dot }) => {
            const mark = dot?.(state) ?? null;
            return (
              <button key={view} type="button" className={`nav-button${state.view === view ? ' active' : ''}`}
                aria-label={label} aria-current={state.view === view ? 'page' : undefined} title={label}
                onClick={() => store.navigate(view)}>
                <Icon size={20} />
                {mark && <span className={`nav-dot ${mark}`} aria-hidden="true" />}
              </button>
            );
          })}
          {brand.adminUrl !== '' && state.account?.isServerDeveloper && (
            <button type="button" className="nav-button" aria-label="Panel de desarrollo" title="Panel de desarrollo"
              onClick={() => ignore(bridge.openAdmin())}>
              <Package size={20} />
            </button>
          )}
        </nav>
        <div className="sidebar-links">
          {brand.webUrl !== '' && (
            <button type="button" className="nav-button" aria-label="Abrir la web de Quenmar" title="Página web"
              onClick={() => ignore(bridge.openWebsite())}>
              <Globe size={19} />
            </button>
          )}
          {brand.discordUrl !== '' && (
            <button type="button" className="nav-button" aria-label="Abrir Discord" title="Discord"
              onClick={() => ignore(bridge.openDiscord())}>
              <DiscordGlyph size={19} />
            </button>
          )}
        </div>
      </aside>
      <header className="titlebar" data-drag-region>
        <button type="button" className="brand" inert={modal} onClick={() => store.navigate('dashboard')}>
          {brand.wordmark ? (
            <img className="brand-wordmark" src={brand.wordmark} alt={brand.productName} draggable={false} />
          ) : (
            <span className="brand-name">{brand.productName}</span>
          )}
          <span className="brand-kicker">Launcher oficial</span>
        </button>
        <div className="titlebar-right">
          <span className="identity">{identityText(state.account)}</span>
          <button className="icon-button" type="button" aria-label="Abrir ajustes" title="Ajustes" inert={modal}
            onClick={() => store.navigate('settings')}>
            <Settings size={17} />
          </button>
          <div className="window-controls" data-no-drag>
            <button className="window-button" type="button" aria-label="Minimizar" title="Minimizar"
              onClick={() => ignore(bridge.minimize())}>
              <Minus size={16} />
            </button>
            <button className="window-button close" type="button" aria-label="Cerrar" title="Cerrar"
              onClick={() => ignore(bridge.close())}>
              <X size={16} />
            </button>
          </div>
        </div>
      </header>
      <main className="content" style={{ backgroundImage: `url('${brand.hero}')` }}>
        <div className="vignette" />
        {booting && (
          <div className="boot-loader" role="status">
            <Loader2 size={28} className="spin" aria-hidden="true" />
            <span>Cargando el launcher</span>
          </div>
        )}
        <div className="stage">
          <div className="view" inert={modal || booting} {...scroller}>{views[state.view]()}</div>
        </div>
        {modal ? (
          <ModalLayer key={gate ? 'game' : 'login'} below={tray}>
            {gate && state.pkg ? (
              <GameGate key={`${state.pkg.state}|${state.pkg.installation}`} snapshot={state.pkg} busy={packageBusy}
                progress={state.packageProgress} productName={brand.productName}
                onInstall={(target) => void store.installPackage(target)} onAdopt={() => void store.adoptPackage()}
                onUseExisting={() => void store.useExistingFolder()}
                chooseFolder={(path) => bridge.chooseInstallFolder(path)} freeSpace={(path) => bridge.freeSpace(path)}
                onFolderChange={() => store.clearNotice()} />
            ) : (
              <LoginGate busy={state.loginBusy} productName={brand.productName} onLogin={(u, p) => store.login(u, p)} />
            )}
          </ModalLayer>
        ) : (
          tray
        )}
        {state.reason !== null && (
          <AntivirusHelp reason={state.reason} gameFolder={gameFolderOf(state)} busy={busy || packageBusy}
            onOpenFolder={() => ignore(bridge.openGameFolder())} onRetry={() => void store.verify()}
            onClose={() => store.clearReason()} />
        )}
      </main>
      <footer className="footer">
        <span>{footerVersion(brand.productName, state.selfIntegrity?.launcherVersion)}</span>
        <span className="server-status">
          <span className={`status-dot ${server.dot}`} aria-hidden="true" />
          {server.text}
        </span>
      </footer>
    </div>
  );
}
