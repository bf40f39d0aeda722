import { describe, expect, it } from 'vitest';

import {
  ANTIVIRUS_TEXTS,
  antivirusText,
  antivirusTitle,
  closeGameMessage,
  componentsMessage,
  gamePackageMessage,
  launchMessage,
  loginMessage,
  MESSAGE_TABLES,
  modsMessage,
  reasonFor,
  scanMessage,
  splitError,
} from './messages';

const shellError = new Error('Desktop bridge unavailable');

describe('splitError', () => {
  it.each([
    ['GAME_PACKAGE_BUSY', { code: 'GAME_PACKAGE_BUSY', detail: '' }],
    ['GAME_PACKAGE_WRITE_FAILED:C:\\Juegos\\gta3.img', { code: 'GAME_PACKAGE_WRITE_FAILED', detail: 'C:\\Juegos\\gta3.img' }],
    ['MODS_CONFLICT:', { code: 'MODS_CONFLICT', detail: '' }],
    [shellError, null],
    [42, null],
  ])('%s', (error, expected) => {
    expect(splitError(error)).toEqual(expected);
  });
});

describe('message tables', () => {
  it.each([
    // game package, by code, with the detail or its stand-in
    [gamePackageMessage, 'GAME_PACKAGE_WRITE_FAILED:C:\\Juegos\\models\\gta3.img', 'No se pudo escribir C:\\Juegos\\models\\gta3.img.'],
    [gamePackageMessage, 'GAME_PACKAGE_WRITE_FAILED', 'No se pudo escribir en la carpeta del juego.'],
    [gamePackageMessage, 'GAME_PACKAGE_WRITE_FAILED:', 'No se pudo escribir en la carpeta del juego.'],
    [gamePackageMessage, 'GAME_PACKAGE_IN_USE:', 'Un archivo está en uso por otro programa (casi siempre el antivirus). Permite la carpeta del juego y vuelve a intentarlo.'],
    [gamePackageMessage, 'GAME_PACKAGE_REMOVED:samp.dll', 'Tu antivirus borró samp.dll apenas se descargó. Agrega la carpeta del juego como excepción y vuelve a intentarlo.'],
    [gamePackageMessage, 'GAME_PACKAGE_ACCESS_DENIED', 'Windows no deja usar la carpeta del juego: suele ser el antivirus o el «Acceso controlado a carpetas». Permite el launcher o elige otra carpeta.'],
    [gamePackageMessage, 'GAME_PACKAGE_BUSY:extra', 'Ya hay una operación con el GTA en curso.'],
    [gamePackageMessage, 'GAME_PACKAGE_NOT_INSTALLED', 'No se pudo completar la operación con el GTA.'],
    [gamePackageMessage, 'GAME_PACKAGE_CONFIRMATION_REQUIRED', 'No se pudo completar la operación con el GTA.'],
    [gamePackageMessage, shellError, 'No se pudo completar la operación con el GTA.'],
    [gamePackageMessage, 'toString', 'No se pudo completar la operación con el GTA.'],
    // login, by whole text
    [loginMessage, 'ACCOUNT_LOCKED', 'Pusiste mal la contraseña demasiadas veces. Por seguridad, espera 15 minutos y vuelve a intentarlo.'],
    [loginMessage, 'ACCOUNT_LOCKED:900', 'No se pudo iniciar sesión. Vuelve a intentarlo; si se repite, avísanos en Discord.'],
    [loginMessage, shellError, 'No se pudo iniciar sesión. Vuelve a intentarlo; si se repite, avísanos en Discord.'],
    [loginMessage, 'ACCOUNT_NAME_CASE', 'La contraseña es correcta, pero el nombre va con las mismas mayúsculas que en el servidor (por ejemplo, Juan_Perez).'],
    // components, by whole text
    [componentsMessage, 'GAME_SESSION_ACTIVE', 'El GTA está abierto y hay que cerrarlo para instalar componentes.'],
    [componentsMessage, 'COMPONENTS_BUSY:x', 'No se pudieron instalar los componentes.'],
    // mods, by code
    [modsMessage, 'MODS_CONFLICT:ENB DirectX 3.0', 'No se puede usar junto con ENB DirectX 3.0. Quítalo primero.'],
    [modsMessage, 'MODS_WRITE_FAILED:d3d9.dll', 'No se pudo escribir d3d9.dll.'],
    [modsMessage, 'MODS_WRITE_FAILED', 'No se pudo escribir en la carpeta del GTA.'],
    [modsMessage, 'MODS_WRITE_FAILED:mods-instalados.json', 'El launcher no puede leer ni guardar su lista de mods, mods-instalados.json (en su carpeta de datos, junto a settings.json). Revisa que sea un archivo normal que tu usuario pueda abrir y modificar y que haya espacio en el disco, o sácalo de esa carpeta, y vuelve a intentarlo.'],
    [modsMessage, 'MODS_WRITE_FAILED:models/mods-instalados.json', 'No se pudo escribir models/mods-instalados.json.'],
    [modsMessage, 'MODS_FILE_IN_USE:', ' está en uso. Cierra el juego y los programas que lo usen.'],
    [modsMessage, 'MODS_UNKNOWN', 'No se pudo completar la operación con el mod.'],
    // launch: package codes go to the package table, the rest by whole text
    [launchMessage, 'GAME_PACKAGE_NOT_VERIFIED', 'Primero hay que verificar tu GTA.'],
    [launchMessage, 'GAME_PACKAGE_IN_USE:gta_sa.exe', 'gta_sa.exe está en uso por otro programa (casi siempre el antivirus). Permite la carpeta del juego y vuelve a intentarlo.'],
    [launchMessage, 'MANIFEST_UNAVAILABLE', 'No se pudo cargar la política de seguridad. Revisa tu conexión y vuelve a intentarlo.'],
    [launchMessage, 'SECURITY_SESSION_FAILED:503', 'No se autorizó el inicio del juego. Verifica tu GTA en Seguridad y vuelve a intentarlo.'],
    [launchMessage, shellError, 'No se autorizó el inicio del juego. Verifica tu GTA en Seguridad y vuelve a intentarlo.'],
    // scan and closing the game, by whole text
    [scanMessage, 'MANIFEST_UNAVAILABLE', 'Falta la política de seguridad de Quenmar. Revisa tu internet y vuelve a abrir el launcher.'],
    [scanMessage, 'GAME_INSTALLATION_INVALID:C:\\x', 'No se pudo revisar tu GTA. Pulsa «Verificar de nuevo»; si se repite, avísanos en Discord.'],
    [closeGameMessage, 'GAME_STILL_RUNNING', 'No se pudo cerrar el GTA (quizás se abrió como administrador). Ciérralo desde el Administrador de tareas y vuelve a intentarlo.'],
    [closeGameMessage, shellError, 'No se pudo cerrar el GTA. Ciérralo desde el Administrador de tareas y vuelve a intentarlo.'],
  ] as const)('%o: %s', (message, error, text) => {
    expect((message as (e: unknown) => string)(error)).toBe(text);
  });
});


describe('placeholders', () => {
  // Every {name} that appears in a table is one that the lookup fills, with a detail and
  // without one.
  const templates = Object.entries(MESSAGE_TABLES).flatMap(([name, table]) =>
    Object.entries(table.entries).map(([code, entry]) => [name, code, entry.text] as const),
  );
  const messageOf = {
    gamePackage: gamePackageMessage,
    login: loginMessage,
    components: componentsMessage,
    mods: modsMessage,
    launch: launchMessage,
    scan: scanMessage,
    closeGame: closeGameMessage,
  };

  it.each(templates)('%s %s', (table, code, template) => {
    for (const name of template.match(/\{\w+\}/g) ?? []) expect(name).toBe('{detail}');
    const message = messageOf[table as keyof typeof messageOf];
    for (const error of [code, `${code}:models/gta3.img`]) expect(message(error)).not.toMatch(/[{}]/);
  });

  it('the antivirus texts are filled for every kind of reason', () => {
    const reasons = [
      { kind: 'stalled', phase: 'download' },
      { kind: 'stalled', phase: 'scan' },
      { kind: 'blocked' },
      { kind: 'blocked', file: 'gta3.img' },
      { kind: 'removed', file: 'samp.dll' },
    ] as const;
    for (const r of reasons) expect(antivirusText(r)).not.toMatch(/[{}]/);
    const used = new Set((Object.values(ANTIVIRUS_TEXTS).join(' ').match(/\{\w+\}/g) ?? []));
    expect([...used]).toEqual(['{file}']);
  });
});

describe('antivirus reasons', () => {
  it.each([
    ['GAME_PACKAGE_REMOVED:samp.dll', { kind: 'removed', file: 'samp.dll' }],
    ['GAME_PACKAGE_IN_USE:C:\\Juegos\\gta3.img', { kind: 'blocked', file: 'C:\\Juegos\\gta3.img' }],
    ['GAME_PACKAGE_IN_USE:', { kind: 'blocked' }],
    ['GAME_PACKAGE_ACCESS_DENIED', { kind: 'blocked' }],
    ['SCAN_WORKER_FAILED:io error', { kind: 'blocked' }],
    ['SCAN_FAILED', { kind: 'blocked' }],
    ['SCAN_CACHE_WRITE_FAILED:x', { kind: 'blocked' }],
    ['GAME_PACKAGE_WRITE_FAILED:x', null],
    ['MANIFEST_UNAVAILABLE', null],
    [shellError, null],
  ])('%s', (error, reason) => {
    expect(reasonFor(error)).toEqual(reason);
  });

  it.each([
    [{ kind: 'stalled', phase: 'download' }, '¿Se quedó trabado?', ANTIVIRUS_TEXTS.stalledDownload],
    ...(['scan', 'verify', 'quarantine', 'apply'] as const).map(
      (phase) => [{ kind: 'stalled', phase }, '¿Se quedó trabado?', ANTIVIRUS_TEXTS.stalledReview] as const,
    ),
    [{ kind: 'blocked' }, 'Tu antivirus está bloqueando el juego',
      'Tu antivirus u otro programa no deja usar los archivos del juego. El launcher reintentó varias veces y sigue bloqueado.'],
    [{ kind: 'removed', file: 'samp.dll' }, 'Tu antivirus está bloqueando el juego',
      'Tu antivirus borró samp.dll apenas se descargó. Es un archivo oficial de Quenmar (el launcher lo comprueba con la firma de Quenmar), así que hay que permitirlo.'],
  ] as const)('%o', (reason, title, text) => {
    expect(antivirusTitle(reason)).toBe(title);
    expect(antivirusText(reason)).toBe(text);
  });
});
