import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  build: {
    // The webview is WebKitGTK 2.4x; keep the output to what it runs without polyfills.
    target: 'safari16',
    assetsInlineLimit: 0,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'jsdom',
    restoreMocks: true,
    setupFiles: ['src/test-setup.ts'],
    // Only a failing test reaches these limits, so they are generous: on a loaded machine (the
    // project's test command runs these tests beside CTest, at a lower priority) a test that takes a
    // tenth of a second alone can take many seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
