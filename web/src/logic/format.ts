// Formatting of sizes, dates and the account's rank.
import type { LauncherAccount } from '../types';
import { fill } from './messages';
import { TEXTS } from './texts';

// The page speaks Spanish (Spain) whatever the machine's own language is: every time and
// number it shows is written that way.
export const PAGE_LOCALE = 'es-ES';

const oneDecimal = new Intl.NumberFormat(PAGE_LOCALE, { maximumFractionDigits: 1 });
const whole = new Intl.NumberFormat(PAGE_LOCALE, { maximumFractionDigits: 0 });

// A count (files, players, milliseconds) as the page writes it: 1790, 12.345.
export function count(n: number): string {
  return whole.format(n);
}

export function gigabytes(bytes: number): string {
  return `${oneDecimal.format(bytes / 1024 ** 3)} GB`;
}

export function megabytes(bytes: number): string {
  return `${oneDecimal.format(bytes / 1024 ** 2)} MB`;
}

// A point in time as local date and time in the page's language; null for a text that is not
// a date.
export function localDateTime(text: string | null | undefined, locale = PAGE_LOCALE): string | null {
  if (!text) return null;
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return null;
  return time.toLocaleString(locale);
}

export function localTimeOfDay(text: string | null | undefined, locale = PAGE_LOCALE): string | null {
  if (!text) return null;
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return null;
  return time.toLocaleTimeString(locale);
}

const RANKS: Record<number, string> = {
  1: 'Profesor',
  2: 'Soporte',
  3: 'Ayudante',
  4: 'Moderador',
  5: 'Administrador',
  6: 'Encargado de facciones',
  7: 'Encargado de staff',
  8: 'GM',
  9: 'GM',
};

export function rankText(account: LauncherAccount | null): string {
  if (!account) return 'Sin sesión';
  const level = account.adminLevel;
  if (level <= 0) return 'Jugador';
  return RANKS[level] ?? fill(TEXTS.staffLevel, { adminLevel: level });
}

export function identityText(account: LauncherAccount | null): string {
  return account ? account.username : 'Sin sesión';
}
