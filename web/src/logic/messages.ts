// Error codes from the core turned into the player's words. Two lookup rules: by code (the
// text before the first colon; the entry may insert the detail) and by whole text (an error
// with a detail never matches). A value that is not a text always gets the fallback.

export interface SplitError {
  code: string;
  detail: string;
}

// "CODE" or "CODE:detail"; the detail keeps any further colons (a drive letter, say).
export function splitError(error: unknown): SplitError | null {
  if (typeof error !== 'string') return null;
  const colon = error.indexOf(':');
  if (colon < 0) return { code: error, detail: '' };
  return { code: error.slice(0, colon), detail: error.slice(colon + 1) };
}

// Inserts the named values; a name without a value is left as it stands.
export function fill(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

interface Entry {
  text: string;
  // What stands for {detail} when the error has none.
  emptyDetail?: string;
  // The whole text used instead when the error has no detail.
  emptyText?: string;
  // Whole texts used instead for particular details.
  byDetail?: Record<string, string>;
}

export interface MessageTable {
  rule: 'code' | 'whole';
  entries: Record<string, Entry>;
  fallback: string;
  // What a value that is not a text is looked up as (it has no entry in its table).
  nonTextCode?: string;
}

const e = (text: string, more: Omit<Entry, 'text'> = {}): Entry => ({ text, ...more });

export const GAME_PACKAGE_MESSAGES: MessageTable = {
  rule: 'code',
  fallback: 'No se pudo completar la operación con el GTA.',
  entries: {
    GAME_PACKAGE_UNAVAILABLE: e('No se pudo conectar con el servidor de descargas de Quenmar. Revisa tu conexión.'),
    GAME_PACKAGE_SIGNATURE_INVALID: e(
      'La lista de archivos del servidor no tiene una firma válida de Quenmar. No se instaló nada.'),
    GAME_PACKAGE_ROLLBACK: e('El servidor ofreció una versión más vieja del juego y se rechazó por seguridad.'),
    GAME_PACKAGE_MANIFEST_INVALID: e('La lista de archivos del juego no es válida. Avisa al staff.'),
    GAME_PACKAGE_DOWNLOAD_FAILED: e('Se cortó la descarga. Vuelve a intentarlo: sigue desde donde quedó.'),
    GAME_PACKAGE_INTEGRITY_FAILED: e('Un archivo descargado no coincide con el original. Vuelve a intentarlo.'),
    GAME_PACKAGE_DISK_FULL: e('No hay espacio suficiente en el disco. Libera espacio o elige otra carpeta.'),
    GAME_PACKAGE_GAME_RUNNING: e('El GTA está abierto y hay que cerrarlo para instalar o reparar.'),
    GAME_PACKAGE_TARGET_INVALID: e(
      'Elige otra carpeta: no se puede instalar en Archivos de programa, en Windows ni en la raíz de un disco.'),
    GAME_PACKAGE_ACCESS_DENIED: e(
      'Windows no deja usar {detail}: suele ser el antivirus o el «Acceso controlado a carpetas». Permite el launcher o elige otra carpeta.',
      { emptyDetail: 'la carpeta del juego' }),
    GAME_PACKAGE_IN_USE: e(
      '{detail} está en uso por otro programa (casi siempre el antivirus). Permite la carpeta del juego y vuelve a intentarlo.',
      { emptyDetail: 'Un archivo' }),
    GAME_PACKAGE_REMOVED: e(
      'Tu antivirus borró {detail} apenas se descargó. Agrega la carpeta del juego como excepción y vuelve a intentarlo.',
      { emptyDetail: 'un archivo del juego' }),
    GAME_PACKAGE_WRITE_FAILED: e('No se pudo escribir {detail}.', { emptyDetail: 'en la carpeta del juego' }),
    GAME_PACKAGE_BUSY: e('Ya hay una operación con el GTA en curso.'),
    GAME_PACKAGE_NOT_VERIFIED: e('Primero hay que verificar tu GTA.'),
    GAME_PACKAGE_CONFIGURATION_INVALID: e('Este launcher no tiene configurado el GTA oficial. Avisa al staff.'),
  },
};

export const LOGIN_MESSAGES: MessageTable = {
  rule: 'whole',
  nonTextCode: 'ACCOUNT_LOGIN_FAILED',
  fallback: 'No se pudo iniciar sesión. Vuelve a intentarlo; si se repite, avísanos en Discord.',
  entries: {
    ACCOUNT_LOGIN_REJECTED: e(
      'Nombre o contraseña incorrectos. Usa los mismos del servidor; el nombre va con sus mayúsculas (Nombre_Apellido).'),
    ACCOUNT_NAME_CASE: e(
      'La contraseña es correcta, pero el nombre va con las mismas mayúsculas que en el servidor (por ejemplo, Juan_Perez).'),
    ACCOUNT_BANNED: e('Tu cuenta está suspendida. Si crees que es un error, escríbenos en Discord.'),
    ACCOUNT_IP_BANNED: e('Tu conexión (IP) está bloqueada en el servidor. Si crees que es un error, escríbenos en Discord.'),
    ACCOUNT_LOCKED: e(
      'Pusiste mal la contraseña demasiadas veces. Por seguridad, espera 15 minutos y vuelve a intentarlo.'),
    ACCOUNT_TOO_MANY_ATTEMPTS: e('Demasiados intentos desde tu conexión. Espera unos minutos y vuelve a intentarlo.'),
    ACCOUNT_SERVICE_UNREACHABLE: e(
      'No se pudo conectar con el servidor de cuentas. Revisa tu internet; si tienes antivirus, firewall o VPN, permite el launcher.'),
    ACCOUNT_SERVICE_UNAVAILABLE: e('El servidor de cuentas no está disponible ahora. Vuelve a intentarlo en unos minutos.'),
  },
};

export const COMPONENTS_MESSAGES: MessageTable = {
  rule: 'whole',
  fallback: 'No se pudieron instalar los componentes.',
  entries: {
    COMPONENTS_BUSY: e('Ya hay una instalación de componentes en curso.'),
    GAME_SESSION_ACTIVE: e('El GTA está abierto y hay que cerrarlo para instalar componentes.'),
    COMPONENTS_DOWNLOAD_FAILED: e('No se pudieron descargar los componentes. Revisa tu conexión e inténtalo de nuevo.'),
    COMPONENTS_INTEGRITY_FAILED: e(
      'Un archivo descargado no coincide con el original de Quenmar y se descartó sin instalarlo. Inténtalo de nuevo.'),
    COMPONENTS_SIGNATURE_INVALID: e('Un instalador no tiene una firma válida de Microsoft. No se instaló nada.'),
    COMPONENTS_ELEVATION_CANCELLED: e('Se canceló el permiso de Windows. Sin él no se pueden instalar los componentes.'),
    COMPONENTS_CONFIGURATION_INVALID: e('Este launcher no sabe de dónde descargar los componentes. Avisa al staff.'),
  },
};

export const MODS_MESSAGES: MessageTable = {
  rule: 'code',
  fallback: 'No se pudo completar la operación con el mod.',
  entries: {
    MODS_GAME_RUNNING: e('El GTA está abierto y hay que cerrarlo para instalar o quitar mods.'),
    MODS_GAME_NOT_FOUND: e('Primero elige la carpeta de tu GTA en Ajustes.'),
    MODS_CONFLICT: e('No se puede usar junto con {detail}. Quítalo primero.'),
    MODS_FILE_EXISTS: e('Ya tienes {detail} en tu GTA y no es de este mod. Quítalo o muévelo y vuelve a intentar.'),
    MODS_FILE_CONFLICT: e('Otro mod instalado usa {detail} con otro contenido.'),
    MODS_DOWNLOAD_FAILED: e('No se pudo descargar el mod. Revisa tu conexión e inténtalo de nuevo.'),
    MODS_INTEGRITY_FAILED: e('Un archivo descargado no coincide con el original de Quenmar. No se instaló nada.'),
    MODS_ACCESS_DENIED: e(
      'Windows no deja escribir {detail} en la carpeta del GTA. Si está en Archivos de programa, muévela a otra carpeta.'),
    MODS_FILE_IN_USE: e('{detail} está en uso. Cierra el juego y los programas que lo usen.'),
    MODS_WRITE_FAILED: e('No se pudo escribir {detail}.', {
      emptyText: 'No se pudo escribir en la carpeta del GTA.',
      byDetail: {
        'mods-instalados.json':
          'El launcher no puede leer ni guardar su lista de mods, mods-instalados.json (en su carpeta de datos, junto a settings.json). Revisa que sea un archivo normal que tu usuario pueda abrir y modificar y que haya espacio en el disco, o sácalo de esa carpeta, y vuelve a intentarlo.',
        'mods-en-curso.json':
          'El launcher no puede leer mods-en-curso.json (en su carpeta de datos, junto a settings.json), donde anota la instalación de mods que quedó a medias. Revisa que tu usuario pueda abrirlo y vuelve a intentarlo.',
      },
    }),
    MODS_BUSY: e('Ya hay una instalación en curso.'),
    MODS_NOT_INSTALLED: e('Ese mod no está instalado.'),
  },
};

export const LAUNCH_MESSAGES: MessageTable = {
  rule: 'whole',
  nonTextCode: 'LAUNCH_FAILED',
  fallback: 'No se autorizó el inicio del juego. Verifica tu GTA en Seguridad y vuelve a intentarlo.',
  entries: {
    GAME_STILL_RUNNING: e(
      'Hay un GTA abierto que no se pudo cerrar (quizás se abrió como administrador). Ciérralo desde el Administrador de tareas y vuelve a intentarlo.'),
    ACCOUNT_LOGIN_REQUIRED: e('Inicia sesión en el launcher para jugar.'),
    ACCOUNT_LOGIN_EXPIRED: e('Tu sesión del launcher expiró. Vuelve a iniciar sesión para jugar.'),
    ACCOUNT_IDENTITY_MISMATCH: e('El nombre del juego no coincide con tu cuenta. Vuelve a iniciar sesión.'),
    MANIFEST_UNAVAILABLE: e('No se pudo cargar la política de seguridad. Revisa tu conexión y vuelve a intentarlo.'),
    MANIFEST_CHANGED_DURING_LAUNCH: e('La política de seguridad se actualizó justo ahora. Vuelve a darle a Jugar.'),
    SECURITY_SESSION_FAILED: e('El servidor de seguridad no autorizó la partida. Vuelve a intentarlo en un momento.'),
    SECURITY_SESSION_INVALID: e('El servidor de seguridad respondió algo inválido. Vuelve a intentarlo en un momento.'),
    LAUNCH_AUTHORIZATION_EXPIRED: e(
      'El servidor de seguridad tardó demasiado en autorizar la partida. Vuelve a darle a Jugar.'),
    GAME_NOT_VERIFIED: e(
      'Tu GTA cambió desde la última revisión y no pasó la verificación. Pulsa «Verificar de nuevo» (o mira Seguridad) y vuelve a intentarlo.'),
    GAME_REGISTRY_UPDATE_FAILED: e('No se pudo indicar a SA-MP dónde está tu GTA. Vuelve a intentarlo.'),
    GAME_START_FAILED: e('No se pudo abrir SA-MP. Verifica tu GTA en Seguridad y vuelve a intentarlo.'),
    GAME_PATH_MISMATCH: e('Se abrió un GTA distinto del verificado. Cierra otros GTA y vuelve a intentarlo.'),
    RUNTIME_INITIAL_VALIDATION_FAILED: e(
      'El juego se cerró porque algo cargado en él no está permitido. Quita mods o programas externos y vuelve a intentarlo.'),
    RUNTIME_INITIAL_REPORT_FAILED: e('No se pudo avisar al servidor de seguridad que el juego abrió. Revisa tu conexión.'),
  },
};

export const SCAN_MESSAGES: MessageTable = {
  rule: 'whole',
  fallback: 'No se pudo revisar tu GTA. Pulsa «Verificar de nuevo»; si se repite, avísanos en Discord.',
  entries: {
    MANIFEST_UNAVAILABLE: e('Falta la política de seguridad de Quenmar. Revisa tu internet y vuelve a abrir el launcher.'),
    GAME_INSTALLATION_INVALID: e('No se encontró tu GTA. Elige su carpeta en Ajustes.'),
  },
};

export const CLOSE_GAME_MESSAGES: MessageTable = {
  rule: 'whole',
  fallback: 'No se pudo cerrar el GTA. Ciérralo desde el Administrador de tareas y vuelve a intentarlo.',
  entries: {
    GAME_STILL_RUNNING: e(
      'No se pudo cerrar el GTA (quizás se abrió como administrador). Ciérralo desde el Administrador de tareas y vuelve a intentarlo.'),
  },
};

export const MESSAGE_TABLES = {
  gamePackage: GAME_PACKAGE_MESSAGES,
  login: LOGIN_MESSAGES,
  components: COMPONENTS_MESSAGES,
  mods: MODS_MESSAGES,
  launch: LAUNCH_MESSAGES,
  scan: SCAN_MESSAGES,
  closeGame: CLOSE_GAME_MESSAGES,
} as const;

export function lookup(table: MessageTable, error: unknown): string {
  const key = typeof error === 'string' ? error : table.nonTextCode;
  if (key === undefined) return table.fallback;
  if (table.rule === 'whole') {
    const entry = Object.prototype.hasOwnProperty.call(table.entries, key) ? table.entries[key] : undefined;
    return entry ? entry.text : table.fallback;
  }
  const parts = splitError(key)!;
  const entry = Object.prototype.hasOwnProperty.call(table.entries, parts.code) ? table.entries[parts.code] : undefined;
  if (!entry) return table.fallback;
  if (parts.detail === '' && entry.emptyText !== undefined) return entry.emptyText;
  if (entry.byDetail && Object.prototype.hasOwnProperty.call(entry.byDetail, parts.detail)) {
    return entry.byDetail[parts.detail];
  }
  const detail = parts.detail === '' ? (entry.emptyDetail ?? '') : parts.detail;
  return fill(entry.text, { detail });
}

export const gamePackageMessage = (error: unknown) => lookup(GAME_PACKAGE_MESSAGES, error);
export const loginMessage = (error: unknown) => lookup(LOGIN_MESSAGES, error);
export const componentsMessage = (error: unknown) => lookup(COMPONENTS_MESSAGES, error);
export const modsMessage = (error: unknown) => lookup(MODS_MESSAGES, error);
export const scanMessage = (error: unknown) => lookup(SCAN_MESSAGES, error);
export const closeGameMessage = (error: unknown) => lookup(CLOSE_GAME_MESSAGES, error);

export function launchMessage(error: unknown): string {
  if (typeof error === 'string' && error.startsWith('GAME_PACKAGE')) return gamePackageMessage(error);
  return lookup(LAUNCH_MESSAGES, error);
}

// ---- antivirus reasons -------------------------------------------------------------------

export type StallPhase = 'download' | 'verify' | 'quarantine' | 'apply' | 'scan';

export type AntivirusReason =
  | { kind: 'stalled'; phase: StallPhase | string }
  | { kind: 'blocked'; file?: string }
  | { kind: 'removed'; file: string };

export function reasonFor(error: unknown): AntivirusReason | null {
  const parts = splitError(error);
  if (!parts) return null;
  switch (parts.code) {
    case 'GAME_PACKAGE_REMOVED':
      return { kind: 'removed', file: parts.detail };
    case 'GAME_PACKAGE_IN_USE':
    case 'GAME_PACKAGE_ACCESS_DENIED':
      return parts.detail === '' ? { kind: 'blocked' } : { kind: 'blocked', file: parts.detail };
    case 'SCAN_FAILED':
    case 'SCAN_WORKER_FAILED':
    case 'SCAN_CACHE_WRITE_FAILED':
      return { kind: 'blocked' };
    default:
      return null;
  }
}

export const ANTIVIRUS_TEXTS = {
  titleStalled: '¿Se quedó trabado?',
  titleBlocked: 'Tu antivirus está bloqueando el juego',
  stalledDownload:
    'La descarga no avanza desde hace un rato. Revisa tu internet; si tienes antivirus o firewall, puede estar frenando al launcher.',
  stalledReview:
    'La revisión de tu GTA no avanza desde hace un rato. Suele pasar cuando el antivirus revisa o bloquea los archivos del juego. Puedes seguir esperando o permitir la carpeta del juego.',
  blocked:
    'Tu antivirus u otro programa no deja usar {file}. El launcher reintentó varias veces y sigue bloqueado.',
  blockedNoFile: 'los archivos del juego',
  removed:
    'Tu antivirus borró {file} apenas se descargó. Es un archivo oficial de Quenmar (el launcher lo comprueba con la firma de Quenmar), así que hay que permitirlo.',
} as const;

export function antivirusTitle(reason: AntivirusReason): string {
  return reason.kind === 'stalled' ? ANTIVIRUS_TEXTS.titleStalled : ANTIVIRUS_TEXTS.titleBlocked;
}

export function antivirusText(reason: AntivirusReason): string {
  switch (reason.kind) {
    case 'stalled':
      return reason.phase === 'download' ? ANTIVIRUS_TEXTS.stalledDownload : ANTIVIRUS_TEXTS.stalledReview;
    case 'blocked':
      return fill(ANTIVIRUS_TEXTS.blocked, { file: reason.file ?? ANTIVIRUS_TEXTS.blockedNoFile });
    case 'removed':
      return fill(ANTIVIRUS_TEXTS.removed, { file: reason.file });
  }
}
