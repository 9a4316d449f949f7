import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // A static single-page build: every route is prerendered into its own start file and
    // "fallback.html" serves any other path. The native shell embeds the "build" folder.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'fallback.html', strict: true }),
    // Absolute asset paths ("/_app/...") resolve the same on app://localhost/ whatever route
    // the shell answered with a start file.
    paths: { relative: false },
    // The start script is moved into an external file after the build
    // (scripts/csp-postbuild.mjs), so the pages need no inline script at all.
    output: { preloadStrategy: 'modulepreload' },
    version: { name: 'quorvanta-client' },
    alias: { $locales: 'locales' },
  },
};

export default config;
