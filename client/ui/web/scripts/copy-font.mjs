// Copies the bold Orbitron cut from its npm package to static/fonts/, where the pages load it
// as /fonts/Orbitron-Bold.woff2.
import { copyFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const source = require.resolve('@fontsource/orbitron/files/orbitron-latin-700-normal.woff2');
const target = new URL('../static/fonts/Orbitron-Bold.woff2', import.meta.url);
mkdirSync(new URL('.', target), { recursive: true });
copyFileSync(source, target);
