import { defineConfig } from 'vitest/config';

export default defineConfig({
  cacheDir: process.env.QL_VITE_CACHE ?? 'node_modules/.vite',
  test: {
    environment: 'jsdom',
    environmentOptions: { jsdom: { url: 'http://launcher.test/index.html' } },
    include: ['tests/unit/**/*.test.ts', 'tests/unit/**/*.test.tsx'],
  },
});
