import { defineConfig } from '@playwright/test';

// The Windows run (QL_BRIDGE_WINDOWS: the bridge as a Windows program under Wine) leaves these out, each
// for its reason; README.md lists them too.
const leftOutOnWindows = [
  // Its folder prompt answers a Linux folder, which a Windows program reads as a path on its own drive.
  /the install prompt refuses a folder the game cannot be written to/,
  // The CA file and the file an update replaces are named in the bridge's config as Linux paths.
  /the caption check answers a handle and the install reports Started, Progress, Finished/,
];

// Debian's Chromium, never a downloaded browser. The bridge binary comes from the build (QL_BRIDGE).
export default defineConfig({
  testDir: 'tests/browser',
  testMatch: '**/*.test.ts',
  outputDir: process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results',
  reporter: 'list',
  // Every test starts its own bridge with its own data folders.
  fullyParallel: true,
  workers: 2,
  forbidOnly: true,
  grepInvert: process.env.QL_BRIDGE_WINDOWS ? leftOutOnWindows : undefined,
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
