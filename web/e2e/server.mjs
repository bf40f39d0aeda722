// Serves the built page (web/dist) on 127.0.0.1 the way the launcher's window serves it: the
// same content security policy on every document, the module script's digest added to the
// entry document's script sources, and unknown paths answered with the entry document.
import { createHash } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

// The launcher's policy, word for word (launcher/lib/app_context.cpp).
export const BASE_POLICY =
  "default-src 'self'; img-src 'self' asset: http://asset.quenmar.localhost; style-src 'self' 'unsafe-inline'; " +
  "font-src 'self'; connect-src 'self' ipc: http://ipc.quenmar.localhost";

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
};

function moduleScriptHash(root, html) {
  const match = /<script\b[^>]*type="module"[^>]*src="([^"]+)"/.exec(html);
  if (!match) throw new Error('the entry document loads no module script');
  const script = readFileSync(join(root, match[1]));
  return `sha256-${createHash('sha256').update(script).digest('base64')}`;
}

export function entryPolicy(root) {
  const html = readFileSync(join(root, 'index.html'), 'utf8');
  return `${BASE_POLICY}; script-src 'self' '${moduleScriptHash(root, html)}'`;
}

function isFile(path) {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

export function startServer(root) {
  const policy = entryPolicy(root);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(root, path);
    if (!file.startsWith(root) || !isFile(file)) {
      file = [file + '.html', join(file, 'index.html')].find(isFile) ?? join(root, 'index.html');
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    res.setHeader('Content-Type', type);
    res.setHeader('Content-Security-Policy', type === 'text/html' && file.endsWith('index.html') ? policy : BASE_POLICY);
    res.setHeader('Cache-Control', 'no-store');
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}`, policy, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
