// The Discord glyph (the icon set has none).
export function DiscordGlyph({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <path d="M19.6 5.2A17.6 17.6 0 0 0 15.2 3.8l-.5 1.1a16.3 16.3 0 0 0-5.4 0l-.6-1.1a17.5 17.5 0 0 0-4.3 1.4C1.6 9.3.9 13.3 1.2 17.2a17.7 17.7 0 0 0 5.4 2.7l1.2-1.9a11.4 11.4 0 0 1-1.8-.9l.4-.3a12.6 12.6 0 0 0 11.2 0l.4.3c-.6.4-1.2.7-1.8.9l1.2 1.9a17.6 17.6 0 0 0 5.4-2.7c.4-4.5-.7-8.5-3.2-12ZM8.5 14.8c-1.1 0-2-1-2-2.2s.9-2.2 2-2.2 2 1 2 2.2-.9 2.2-2 2.2Zm7 0c-1.1 0-2-1-2-2.2s.9-2.2 2-2.2 2 1 2 2.2-.9 2.2-2 2.2Z" />
    </svg>
  );
}
