// The community's brand settings. Each may be replaced at build time through a VITE_BRAND_*
// variable; a value that is empty after trimming keeps the default.

export interface Brand {
  productName: string;
  tagline: string;
  wordmark: string;
  emblem: string;
  hero: string;
  discordUrl: string;
  webUrl: string;
  adminUrl: string;
}

const DISCORD_INVITE = 'https://discord.gg/quenmar';
const WEBSITE = 'https://quenmar.com';

export function resolveSetting(buildValue: unknown, fallback: string): string {
  if (typeof buildValue === 'string') {
    const trimmed = buildValue.trim();
    if (trimmed !== '') return trimmed;
  }
  return fallback;
}

const env = (import.meta as { env?: Record<string, unknown> }).env ?? {};

export const brand: Brand = {
  productName: resolveSetting(env.VITE_BRAND_PRODUCT_NAME ?? 'Quenmar', 'Quenmar'),
  tagline: 'El servidor de roleplay más cuidado de SA-MP.',
  wordmark: resolveSetting(env.VITE_BRAND_WORDMARK, '/assets/brand/quenmar-logo.png'),
  emblem: '/assets/brand/quenmar-emblema.png',
  hero: resolveSetting(env.VITE_BRAND_HERO, '/assets/brand/quenmar-fondo.jpg'),
  discordUrl: resolveSetting(env.VITE_BRAND_DISCORD_URL ?? DISCORD_INVITE, DISCORD_INVITE),
  webUrl: resolveSetting(env.VITE_BRAND_WEB_URL ?? WEBSITE, WEBSITE),
  adminUrl: resolveSetting(env.VITE_BRAND_ADMIN_URL, ''),
};
