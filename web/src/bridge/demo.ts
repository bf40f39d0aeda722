// The demo bridge: the same operations answered from canned data, so the page can be built
// and shown in an ordinary browser. Its data lives as long as the page and its operations
// change it the way the core would.
import type {
  ComponentStatus,
  GamePackageSnapshot,
  LauncherSnapshot,
  ModsSnapshot,
  ModStatus,
  ModVariant,
} from '../types';
import { DEFAULT_SNAPSHOT } from '../logic/store';
import { UNAVAILABLE } from './shell';
import type { PageBridge } from './types';

export type Sleep = (ms: number) => Promise<void>;
const realSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const clone = <T>(value: T): T => structuredClone(value);

// What the page starts from, with the stand-in server online.
export function demoSnapshot(): LauncherSnapshot {
  return {
    ...clone(DEFAULT_SNAPSHOT),
    server: { state: 'online', players: 182, maxPlayers: 500, pingMs: 42, version: 'open.mp 1.4' },
  };
}

export function demoPackage(): GamePackageSnapshot {
  return {
    configured: true,
    state: 'notInstalled',
    installation: null,
    installedByLauncher: false,
    packageVersion: 1,
    totalBytes: 5_576_000_000,
    missing: 0,
    modified: 0,
    extraCount: 0,
    extras: [],
    downloadBytes: 0,
    checkedFiles: 0,
    suggestedPath: 'C:\\Juegos\\Quenmar',
    freeBytes: 120_000_000_000,
  };
}

function component(
  id: string, name: string, description: string, required: boolean, state: string,
  installedVersion: string | null, requiredVersion: string | null, missingFiles: string[], downloadBytes: number,
): ComponentStatus {
  return { id, name, description, required, state, installedVersion, requiredVersion, missingFiles, downloadBytes };
}

export function demoComponents(): ComponentStatus[] {
  return [
    component('vc2005-x86', 'Visual C++ 2005', 'Para mods y plugins .asi antiguos.', false, 'installed',
      '8.0.50727.9680', '8.0.50727.6195', [], 2_707_352),
    component('vc2010-x86', 'Visual C++ 2010', 'Lo necesita el cliente de Quenmar.', true, 'missing',
      null, '10.0.40219.325', ['msvcr100.dll', 'msvcp100.dll'], 8_990_552),
    component('vc2012-x86', 'Visual C++ 2012', 'Para mods y plugins .asi.', false, 'outdated',
      '11.0.50727.1', '11.0.51106.1', [], 6_554_576),
    component('vc14-x86', 'Visual C++ 2015-2026 (v14)', 'Lo necesitan el chat de voz y los plugins modernos.', true,
      'installed', '14.51.36247.0', '14.51.36247.0', [], 6_941_536),
    component('directx9', 'DirectX 9.0c (junio 2010)',
      'Bibliotecas d3dx9 que usan SA-MP, el chat de voz y los mods gráficos.', true, 'missing',
      null, null, ['d3dx9_25.dll'], 30_197_433),
  ];
}

function mod(id: string, name: string, category: string, description: string, extra: Partial<ModStatus> = {}): ModStatus {
  const variants: ModVariant[] = [{ id: 'unica', name: '', recommended: false, downloadBytes: 120_000 }];
  return {
    id, name, category, description,
    conflicts: [], recommendedWith: [], retired: false, variants,
    state: 'notInstalled', installedVariant: null, changedFiles: [], missingFiles: [],
    ...extra,
  };
}

const installed = { state: 'installed', installedVariant: 'unica' };

export function demoMods(): ModsSnapshot {
  const enbNames = ['Ultra', 'Muy alta', 'Alta', 'Media (recomendada)', 'Baja', 'Muy baja'];
  return {
    installation: 'C:\\Juegos\\GTA Quenmar',
    gameRunning: false,
    mods: [
      mod('anticrasher', 'Anticrasher', 'Estabilidad',
        'Evita cierres del juego por paquetes o modelos dañados en SA-MP 0.3.7.', installed),
      mod('resolucion-800x600', 'Solución 800x600 y pantalla ancha', 'Estabilidad',
        'Arregla el error de resolución 800x600x32 y adapta la imagen a pantallas anchas.'),
      mod('enb', 'ENB DirectX 3.0', 'Gráficos',
        'Luces, nubes, agua y sombras avanzadas. Exige bastante a la tarjeta de video: prueba primero la versión media.',
        {
          conflicts: ['reshade'],
          recommendedWith: ['project2dfx'],
          variants: enbNames.map((name, i) => ({ id: `v${i}`, name, recommended: i === 3, downloadBytes: 9_020_000 })),
        }),
      mod('reshade', 'ReShade 4.9', 'Gráficos', 'Filtros de imagen: nitidez, color y contraste.',
        { conflicts: ['enb'], ...installed, changedFiles: ['ReShadePreset.ini'] }),
      mod('skygfx', 'SkyGfx', 'Gráficos',
        'Recupera el estilo visual de PS2: colores, brillo y reflejos de los autos.',
        { state: 'damaged', installedVariant: 'unica', missingFiles: ['skygfx.asi'] }),
      mod('skybox', 'Skybox', 'Gráficos', 'Cielo con nubes reales.', { retired: true, ...installed }),
      mod('project2dfx', 'Project2DFX', 'Gráficos',
        'Las luces de la ciudad se ven desde lejos y precarga los modelos lejanos, así no aparecen de golpe. Recomendado con el ENB.',
        { recommendedWith: ['enb'] }),
      mod('casquillos', 'Casquillos de bala', 'Efectos', 'Los casquillos caen al suelo al disparar.'),
      mod('framerate-vigilante', 'Framerate Vigilante', 'Rendimiento',
        'Corrige física y animaciones al jugar a más de 30 FPS.', { state: 'outdated', installedVariant: 'unica' }),
      mod('brujula-tactica', 'Brújula táctica', 'Interfaz', 'Brújula en pantalla con los puntos cardinales.',
        { variants: [{ id: 'unica', name: '', recommended: false, downloadBytes: 34_100_000 }] }),
    ],
  };
}

const unavailable = () => Promise.reject(new Error(UNAVAILABLE));
const nothing = async () => {};

export function createDemoBridge(sleep: Sleep = realSleep, now: () => number = Date.now): PageBridge {
  const snapshot = demoSnapshot();
  let pkg = demoPackage();
  const components = demoComponents();
  const mods = demoMods();
  const current = async () => clone(snapshot);

  return {
    getSnapshot: current,
    getAccount: async () => null,
    loginAccount: async (username) => ({
      username,
      adminLevel: 0,
      isServerDeveloper: false,
      expiresAt: new Date(now() + 3_600_000).toISOString(),
    }),
    logoutAccount: nothing,
    refreshServerStatus: current,
    refreshManifest: current,
    startScan: current,
    play: unavailable,
    closeGame: () => sleep(600),
    browseInstallation: current,
    openGameFolder: nothing,
    openDiscord: nothing,
    openWebsite: nothing,
    openAdmin: nothing,
    setNickname: async (nickname) => ({ ...clone(snapshot), nickname }),
    checkUpdate: async () => ({ available: false, version: null, required: false, notes: null }),
    installUpdate: nothing,
    getSelfIntegrity: unavailable,
    updatePreferences: async (preferences) => ({ ...clone(snapshot), preferences: { ...preferences } }),
    resetScanCache: current,
    getComponents: async () => clone(components),
    installComponents: async (onProgress) => {
      const missing = components.filter((c) => c.state !== 'installed');
      const total = missing.length;
      const totalBytes = missing.reduce((sum, c) => sum + c.downloadBytes, 0);
      let before = 0;
      for (const [index, c] of missing.entries()) {
        for (let k = 1; k <= 4; k++) {
          await sleep(150);
          onProgress?.({
            phase: 'download', componentName: c.name, current: index + 1, total,
            receivedBytes: before + (c.downloadBytes * k) / 4, totalBytes,
          });
        }
        before += c.downloadBytes;
      }
      onProgress?.({ phase: 'install', componentName: null, current: 1, total, receivedBytes: 0, totalBytes: 0 });
      await sleep(700);
      for (const [index, c] of missing.entries()) {
        onProgress?.({ phase: 'install', componentName: c.name, current: index + 1, total, receivedBytes: 0, totalBytes: 0 });
        await sleep(600);
      }
      for (const c of missing) {
        c.state = 'installed';
        c.missingFiles = [];
      }
      return { components: clone(components), installed: missing.map((c) => c.name), failed: [], rebootRequired: false };
    },
    getGamePackage: async () => clone(pkg),
    repairGamePackage: async () => ({ snapshot: clone(pkg), restored: [], quarantined: [], quarantineDir: null }),
    installGamePackage: async (target, onProgress) => {
      const total = pkg.totalBytes ?? 0;
      for (let k = 0; k <= 10; k++) {
        onProgress?.({ phase: 'download', done: (total * k) / 10, total });
        await sleep(180);
      }
      onProgress?.({ phase: 'apply', done: 0, total: 1790 });
      await sleep(400);
      pkg = { ...pkg, state: 'verified', installation: target, installedByLauncher: true, checkedFiles: 1790 };
      const restored = Array.from({ length: 1790 }, (_, i) => `archivo-${i}`);
      return { snapshot: clone(pkg), restored, quarantined: [], quarantineDir: null };
    },
    freeSpace: async () => 120_000_000_000,
    chooseInstallFolder: async () => 'D:\\Juegos\\Quenmar',
    getMods: async () => clone(mods),
    installMod: async (modId, variantId, onProgress) => {
      const target = mods.mods.find((m) => m.id === modId);
      const size = target?.variants.find((v) => v.id === variantId)?.downloadBytes ?? 0;
      for (let k = 0; k <= 5; k++) {
        onProgress?.({ phase: 'download', modName: target?.name ?? modId, receivedBytes: (size * k) / 5, totalBytes: size });
        await sleep(160);
      }
      if (target) {
        target.state = 'installed';
        target.installedVariant = variantId;
        target.changedFiles = [];
        target.missingFiles = [];
      }
      return clone(mods);
    },
    uninstallMod: async (modId) => {
      await sleep(500);
      const target = mods.mods.find((m) => m.id === modId);
      const modified = target ? [...target.changedFiles] : [];
      if (target) {
        target.state = 'notInstalled';
        target.installedVariant = null;
        target.changedFiles = [];
        target.missingFiles = [];
        if (target.retired) mods.mods = mods.mods.filter((m) => m !== target);
      }
      return {
        snapshot: clone(mods),
        modified,
        missing: [],
        restored: modId === 'resolucion-800x600' ? ['models/fronten1.txd'] : [],
        restoreFailed: [],
      };
    },
    openLogs: nothing,
    minimize: nothing,
    close: nothing,
  };
}
