// The self-updater through the bridge: the page's check answers a handle for a signed package served
// over HTTPS (a test certificate authority, trusted through the bridge's config), and its
// download-and-install reports its three steps in order and replaces the configured target; on
// Windows the package is an installer, which the system's installer opens in place of replacing anything.
import { execFileSync } from 'node:child_process';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import https from 'node:https';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from '@playwright/test';
import { bridgePath, startBridge } from './bridge';

const onWindows = Boolean(process.env.QL_BRIDGE_WINDOWS);

function run(program: string, args: string[], cwd: string): void {
  execFileSync(program, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// A certificate authority and a server certificate for 127.0.0.1, made for this run only.
function makeCertificates(dir: string): { key: Buffer; cert: Buffer; ca: string } {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  run(
    'openssl',
    [
      'req',
      '-x509',
      ...ec,
      '-keyout',
      'ca.key',
      '-out',
      'ca.pem',
      '-days',
      '1',
      '-subj',
      '/CN=Updater test CA',
      '-addext',
      'basicConstraints=critical,CA:TRUE',
      '-addext',
      'keyUsage=critical,keyCertSign',
    ],
    dir,
  );
  run('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1'], dir);
  writeFileSync(join(dir, 'server.ext'), 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n');
  run(
    'openssl',
    [
      'x509',
      '-req',
      '-in',
      'server.csr',
      '-CA',
      'ca.pem',
      '-CAkey',
      'ca.key',
      '-CAcreateserial',
      '-out',
      'server.pem',
      '-days',
      '1',
      '-extfile',
      'server.ext',
    ],
    dir,
  );
  return {
    key: readFileSync(join(dir, 'server.key')),
    cert: readFileSync(join(dir, 'server.pem')),
    ca: join(dir, 'ca.pem'),
  };
}

test('the caption check answers a handle and the install reports Started, Progress, Finished', async ({ page }) => {
  const dir = mkdtempSync(join(tmpdir(), 'ql-updater-'));
  const files = new Map<string, Buffer>();
  const tls = makeCertificates(dir);
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const body = files.get((req.url ?? '').split('?')[0]);
    if (!body) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Length': body.length }).end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `https://127.0.0.1:${(server.address() as AddressInfo).port}`;

  const pkg = Buffer.alloc(300_000);
  for (let i = 0; i < pkg.length; i++) pkg[i] = (i * 13 + (i >> 9)) & 0xff;
  writeFileSync(join(dir, 'launcher-0.7.2'), pkg);
  run('minisign', ['-G', '-W', '-p', 'update.pub', '-s', 'update.key'], dir);
  run(
    join(process.cwd(), '..', 'scripts', 'sign-update'),
    [
      '--key',
      'update.key',
      '--version',
      '0.7.2',
      '--url',
      `${origin}/package.bin`,
      '--notes',
      'Faster start',
      '--target',
      onWindows ? 'windows-x86_64' : 'linux-x86_64',
      '--out',
      'updater.json',
      'launcher-0.7.2',
    ],
    dir,
  );
  files.set('/launcher/updater.json', readFileSync(join(dir, 'updater.json')));
  files.set('/package.bin', pkg);

  // The config's paths are UTF-8 texts: the launcher's folder has a name no ANSI code page holds.
  const home = join(dir, 'launcher-設定');
  mkdirSync(home);
  const target = join(home, onWindows ? 'quillomarch-launcher.exe' : 'quillomarch-launcher');
  writeFileSync(target, 'old launcher', { mode: 0o755 });
  // On Windows the system's installer opens the package; in its place the tests' stand-in records the
  // arguments it was started with beside itself.
  const installer = join(home, 'installer.exe');
  if (onWindows) {
    if (!process.env.QL_STAND_IN_INSTALLER) throw new Error('QL_STAND_IN_INSTALLER must name the stand-in installer');
    copyFileSync(process.env.QL_STAND_IN_INSTALLER, installer);
  }
  const { bridge, stop } = await startBridge({
    config: {
      updater_endpoint: `${origin}/launcher/updater.json`,
      updater_pubkey: readFileSync(join(dir, 'update.pub')).toString('base64'),
      tls_ca_file: bridgePath(tls.ca),
      updater_install_target: bridgePath(target),
      ...(onWindows ? { updater_installer: bridgePath(installer) } : {}),
    },
  });
  try {
    // The caption checks on its own at start and would install at once: with that off, its check is let
    // answer first (its update button shows), since a later check releases the handle an earlier one gave.
    await page.addInitScript(() =>
      localStorage.setItem('quillomarch_settings_v1', JSON.stringify({ autoUpdate: false })),
    );
    await page.goto(bridge.url);
    await expect.poll(() => page.evaluate(() => Boolean(window.__QL_UPDATER_TEST__))).toBe(true);
    await expect(page.locator('.btn-update')).toBeVisible();
    const outcome = await page.evaluate(async () => {
      const update = await window.__QL_UPDATER_TEST__!.check(10000);
      if (!update) return null;
      const steps: string[] = [];
      let received = 0;
      let total: number | undefined;
      await update.downloadAndInstall((e) => {
        if (e.event === 'Progress') received += e.data.chunkLength;
        if (e.event === 'Started') total = e.data.contentLength;
        if (steps.at(-1) !== e.event) steps.push(e.event);
      });
      return { version: update.version, current: update.currentVersion, notes: update.body, steps, received, total };
    });
    expect(outcome).toEqual({
      version: '0.7.2',
      current: '0.7.1',
      notes: 'Faster start',
      steps: ['Started', 'Progress', 'Finished'],
      received: pkg.length,
      total: pkg.length,
    });
    if (onWindows) {
      // The installer opens the verified package beside the target in the install mode; the installer,
      // not the launcher, replaces the target.
      const record = join(home, 'installer-arguments.txt');
      await expect.poll(() => existsSync(record), { timeout: 30_000 }).toBe(true);
      const [open, opened, ...mode] = readFileSync(record, 'utf8').split('\n');
      const packagePrefix = bridgePath(join(home, '.quillomarch-launcher.exe.update-0.7.2-'));
      expect(open).toBe('/i');
      expect(opened.startsWith(packagePrefix)).toBe(true);
      expect(readFileSync(join(home, opened.split('\\').at(-1)!)).equals(pkg)).toBe(true);
      expect(mode).toEqual(['/passive', '/norestart', 'RESTARTLAUNCHER=1', '']);
      expect(readFileSync(target, 'utf8')).toBe('old launcher');
      await expect.poll(() => bridge.stderr.join('')).toContain(`[bridge] restart ${opened}`);
    } else {
      expect(readFileSync(target).equals(pkg)).toBe(true);
      expect(statSync(target).mode & 0o777).toBe(0o755);
      await expect.poll(() => bridge.stderr.join('')).toContain(`[bridge] restart ${target}`);
    }
  } finally {
    const problem = await stop();
    server.close();
    rmSync(dir, { recursive: true, force: true });
    expect(problem).toBeNull();
  }
});
