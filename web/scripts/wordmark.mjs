// Draws the wordmark picture (public/assets/brand/quenmar-logo.png) in the page's own display
// font, Sora, with clear margins on every side, in Debian's chromium:
//   node scripts/wordmark.mjs [output.png]
// Run it again after a change of the name, the colour or the font, and commit the picture.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2] ?? join(here, '..', 'public', 'assets', 'brand', 'quenmar-logo.png');
const font = readFileSync(join(here, '..', 'node_modules', '@fontsource-variable', 'sora', 'files', 'sora-latin-wght-normal.woff2'));

const drawing = {
  text: 'QUENMAR',
  colour: '#f2b33d',
  weight: 800,
  letterSpacing: 0.06, // of the font size
  width: 560,
  height: 140,
  marginX: 16,
  marginY: 22,
};

const browser = await chromium.launch({ executablePath: process.env.QUENMAR_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const page = await browser.newPage();
  const png = await page.evaluate(
    async ({ d, fontData }) => {
      const face = new FontFace('Sora', `url(data:font/woff2;base64,${fontData})`, { weight: '100 800' });
      document.fonts.add(await face.load());
      const canvas = document.createElement('canvas');
      canvas.width = d.width;
      canvas.height = d.height;
      const g = canvas.getContext('2d');
      const measure = (size) => {
        g.font = `${d.weight} ${size}px Sora`;
        g.letterSpacing = `${d.letterSpacing * size}px`;
        const m = g.measureText(d.text);
        return { m, w: m.actualBoundingBoxLeft + m.actualBoundingBoxRight, h: m.actualBoundingBoxAscent + m.actualBoundingBoxDescent };
      };
      // The largest size whose ink fits inside the margins.
      let size = 200;
      while (size > 8) {
        const { w, h } = measure(size);
        if (w <= d.width - 2 * d.marginX && h <= d.height - 2 * d.marginY) break;
        size -= 0.5;
      }
      const { m, w, h } = measure(size);
      g.fillStyle = d.colour;
      g.textBaseline = 'alphabetic';
      const x = (d.width - w) / 2 + m.actualBoundingBoxLeft;
      const y = (d.height - h) / 2 + m.actualBoundingBoxAscent;
      g.fillText(d.text, Math.round(x), Math.round(y));
      return canvas.toDataURL('image/png').slice('data:image/png;base64,'.length);
    },
    { d: drawing, fontData: font.toString('base64') },
  );
  writeFileSync(output, Buffer.from(png, 'base64'));
  console.log(`wrote ${output}`);
} finally {
  await browser.close();
}
