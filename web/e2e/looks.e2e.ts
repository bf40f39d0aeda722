// Looks that must match the rest of the page: the game gate's folder field is drawn like every
// other field, and the security view's detection panel reads its label and its code apart, in
// the palette's red.
import type { Locator } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { healthy, snapshot, verifiedPackage, WAIT } from './fixtures';
import { harnessForFile, type Script } from './harness';

const h = harnessForFile();

function look(field: Locator) {
  return field.evaluate((el) => {
    const s = getComputedStyle(el);
    return {
      font: `${s.fontFamily} ${s.fontSize} ${s.fontWeight}`,
      color: s.color,
      background: s.backgroundColor,
      border: `${s.borderTopWidth} ${s.borderTopStyle} ${s.borderTopColor}`,
      radius: s.borderTopLeftRadius,
    };
  });
}

describe('fields', () => {
  it('the game gate\'s folder field looks like the login\'s and the settings\' fields, at rest and with the focus', async () => {
    const hasFocus = (field: Locator) => expect.poll(() => field.evaluate((el) => el === document.activeElement), { timeout: WAIT }).toBe(true);
    const atRest = async (field: Locator) => {
      await field.evaluate((el) => (el as HTMLElement).blur());
      return look(field);
    };
    const notInstalled = { ...verifiedPackage, state: 'notInstalled', installation: null, installedByLauncher: false };
    const gated = await h.open({ ...healthy(), get_game_package: { ok: notInstalled } });
    const folder = gated.page.getByRole('dialog', { name: 'Instalar Quenmar' }).getByRole('textbox');
    // The gate gives its first control, the folder, the focus; the login gate its name.
    await hasFocus(folder);
    const gateFocused = await look(folder);
    const gate = await atRest(folder);
    expect(gate.font).toMatch(/^"Inter Variable".* \d+px /);

    const signedOut = await h.open({ ...healthy(), get_launcher_account: { ok: null } });
    const name = signedOut.page.getByRole('dialog', { name: 'Inicia sesión' }).getByLabel('Nombre del personaje');
    await hasFocus(name);
    expect(await look(name)).toEqual(gateFocused);
    expect(await atRest(name)).toEqual(gate);

    const settings = await h.open(healthy());
    await settings.page.getByRole('button', { name: 'Abrir ajustes' }).click({ timeout: WAIT });
    const path = settings.page.getByLabel('Carpeta de GTA San Andreas');
    await path.waitFor({ timeout: WAIT });
    expect(await look(path)).toEqual(gate);
  });
});

describe('the detection panel', () => {
  it('reads "Código de detección" and the code apart, the code in the palette\'s red', async () => {
    const detection = { detectionId: 'QM-7F3A-21', category: 'FORBIDDEN_MODULE', message: 'Se encontró d3d9.dll, que no está permitido.' };
    const failed = snapshot({ security: { state: 'failed', manifestVersion: 7, lastScan: '2026-12-16T04:00:00Z', detection } });
    const script: Script = {
      ...healthy(), get_launcher_snapshot: { ok: failed }, refresh_security_manifest: { ok: failed }, start_scan: { ok: failed },
    };
    const { page } = await h.open(script);
    await page.getByRole('navigation', { name: 'Navegación del launcher' }).getByRole('button', { name: 'Seguridad', exact: true })
      .click({ timeout: WAIT });
    const panel = page.getByRole('region', { name: 'Detección de seguridad' });
    await panel.waitFor({ timeout: WAIT });
    // What a screen reader is given: the label and the code as texts of their own.
    const tree = await panel.ariaSnapshot();
    expect(tree).toContain('- paragraph: Código de detección\n');
    expect(tree).toContain('- paragraph: QM-7F3A-21\n');
    expect((await panel.innerText()).split(/\n+/).slice(0, 2)).toEqual(['Código de detección', 'QM-7F3A-21']);
    expect(await panel.getByText('QM-7F3A-21', { exact: true }).evaluate((el) => getComputedStyle(el).color))
      .toBe('rgb(255, 107, 107)');
  });
});
