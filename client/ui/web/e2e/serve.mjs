// Serves the built interface the way the native shell does: the file of the path, else the path
// with ".html", else "/index.html"; every response carries the content security policy of BRIDGE.md.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "connect-src 'self' asset: http://127.0.0.1:*",
  "img-src 'self' asset: data: blob:",
  "media-src 'self' asset: blob: http://127.0.0.1:*",
  "script-src 'self'",
  "frame-src 'none'",
  "object-src 'none'",
].join('; ');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.mp3': 'audio/mpeg',
  '.svg': 'image/svg+xml',
};

async function tryRead(root, path) {
  const full = normalize(join(root, path));
  if (!full.startsWith(root)) return null;
  try {
    return { body: await readFile(full), path: full };
  } catch {
    return null;
  }
}

/** Starts the server on 127.0.0.1 and a free port; answers { url, close }. */
export function serve(root) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    const found =
      (path.endsWith('/') ? null : await tryRead(root, path)) ??
      (await tryRead(root, `${path.replace(/\/$/, '')}.html`)) ??
      (await tryRead(root, '/index.html'));
    const type = TYPES[extname(found.path)] ?? 'application/octet-stream';
    const headers = {
      'content-type': type,
      'cache-control': 'no-store',
      'content-security-policy': CONTENT_SECURITY_POLICY,
    };
    res.writeHead(200, headers);
    res.end(found.body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
