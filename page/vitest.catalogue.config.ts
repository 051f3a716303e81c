import { defineConfig } from 'vitest/config';

// The catalogue test needs the built test bridge (QL_BRIDGE); ctest runs it beside the bridge.
export default defineConfig({
  cacheDir: process.env.QL_VITE_CACHE ?? 'node_modules/.vite',
  test: {
    environment: 'node',
    include: ['tests/catalogue/**/*.test.ts'],
  },
});
