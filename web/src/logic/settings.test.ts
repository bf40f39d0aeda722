import { describe, expect, it } from 'vitest';

import { digestText, optionOn, signatureText, updateLine, withOption } from './settings';

describe('performance option bits', () => {
  it.each([
    ['unchecking Sin nubes from 31', 31, 8, false, 23],
    ['then checking posprocesado', 23, 32, true, 55],
    ['checking a set bit keeps it', 31, 1, true, 31],
    ['unchecking a clear bit keeps it clear', 23, 8, false, 23],
  ])('%s', (_n, from, bit, on, to) => {
    expect(withOption(from, bit, on)).toBe(to);
    expect(optionOn(to, bit)).toBe(on);
  });
});

describe('update line', () => {
  const available = { available: true, version: '1.1.0', required: false, notes: null };
  it.each([
    [null, false, 'El launcher está al día. Revisar actualizaciones firmadas es obligatorio.'],
    [{ ...available, available: false }, true, 'El launcher está al día. Revisar actualizaciones firmadas es obligatorio.'],
    [available, true, 'Instalando la versión firmada 1.1.0.'],
    [available, false, 'Hay una versión firmada 1.1.0: se instala en el próximo inicio del launcher.'],
  ])('%o installing=%s', (update, installing, text) => {
    expect(updateLine(update, installing)).toBe(text);
  });
});

describe('self-check texts', () => {
  it.each([
    [null, 'No disponible', 'No disponible'],
    [{ signature: { state: 'VALID' }, executableSha256: 'a'.repeat(64) }, 'Firma digital válida', `${'a'.repeat(16)}…`],
    [{ signature: { state: 'UNSIGNED' }, executableSha256: 'abc' }, 'Sin firma digital', 'abc…'],
    [{ signature: { state: 'ODD' } }, 'ODD', 'No disponible'],
  ])('%o', (integrity, signature, digest) => {
    expect(signatureText(integrity)).toBe(signature);
    expect(digestText(integrity)).toBe(digest);
  });
});
