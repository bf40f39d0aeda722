// What the settings view derives: the update line, the performance option bits and the
// self-check texts.
import type { ClientIntegrity, LauncherPreferences, SecurityState, UpdateCheck } from '../types';
import { fill } from './messages';
import { TEXTS } from './texts';

export const PERFORMANCE_OPTIONS: { bit: number; label: string; detail: string }[] = [
  { bit: 1, label: 'Objetos del mapa hasta 300 m', detail: 'Vice City y los mapeos se dibujan hasta 300 m en vez de 1000 m.' },
  { bit: 2, label: 'Menos modelos en memoria', detail: 'El juego guarda 512 MB de modelos en vez de 1024: usa menos RAM y carga un poco más seguido al moverte.' },
  { bit: 4, label: 'Sin bruma de calor', detail: 'El aire que ondula sobre el asfalto y el desierto en días de calor.' },
  { bit: 8, label: 'Sin nubes', detail: 'El cielo queda despejado.' },
  { bit: 16, label: 'Sin reflejos en interiores', detail: 'Espejos y pisos brillantes de casas y negocios: es lo que más ayuda dentro de los interiores.' },
  { bit: 32, label: 'Sin efectos de posprocesado', detail: 'Filtro de color y granulado. También deja sin efecto los lentes de visión nocturna y térmica.' },
];

export function withOption(options: number, bit: number, on: boolean): number {
  return on ? options | bit : options & ~bit;
}

export function optionOn(options: number, bit: number): boolean {
  return (options & bit) !== 0;
}

// The line says an install is running only while one really is; a manual check that finds a
// version records it for the next start.
export function updateLine(update: UpdateCheck | null, installing: boolean): string {
  if (!update?.available) return TEXTS.settingsUpToDate;
  const version = update.version ?? TEXTS.updateVersionUnknown;
  return fill(installing ? TEXTS.settingsUpdateInstalling : TEXTS.settingsUpdatePending, { version });
}

export const SECURITY_TEXT: Partial<Record<SecurityState, string>> = {
  verified: 'Verificado', scanning: 'Revisando', failed: 'Falló', unknown: 'Sin revisar',
};

const SIGNATURE_TEXT: Record<string, string> = {
  VALID: 'Firma digital válida', INVALID: 'Firma digital inválida', UNSIGNED: 'Sin firma digital', UNAVAILABLE: 'No disponible',
};

export function signatureText(integrity: ClientIntegrity | null): string {
  const state = integrity?.signature?.state;
  if (!state) return 'No disponible';
  return SIGNATURE_TEXT[state] ?? state;
}

export function digestText(integrity: ClientIntegrity | null): string {
  const d = integrity?.executableSha256;
  return d ? `${d.slice(0, 16)}…` : 'No disponible';
}

export type PreferenceKey = keyof LauncherPreferences;
