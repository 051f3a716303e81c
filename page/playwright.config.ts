import { defineConfig } from '@playwright/test';

// The Windows run (QL_BRIDGE_WINDOWS: the bridge as a Windows program under Wine) leaves out the specs
// named here, each with its reason; README.md lists them too.
const leftOutOnWindows: RegExp[] = [];

// Debian's Chromium, never a downloaded browser. The bridge binary comes from the build (QL_BRIDGE).
export default defineConfig({
  testDir: 'tests/browser',
  testMatch: '**/*.test.ts',
  outputDir: process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results',
  reporter: 'list',
  // Every test starts its own bridge with its own data folders.
  fullyParallel: true,
  // Under Wine every back-end call, and the bridge's start and stop, take several times as long: a test of
  // the Windows run has twice the default time before it counts as hung.
  timeout: process.env.QL_BRIDGE_WINDOWS ? 60_000 : 30_000,
  workers: 2,
  forbidOnly: true,
  grepInvert: process.env.QL_BRIDGE_WINDOWS && leftOutOnWindows.length ? leftOutOnWindows : undefined,
  use: {
    headless: true,
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
  },
});
