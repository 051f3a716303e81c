// Starts one quillomarch-bridge per test, with its own data folders and a config that points every
// network address at a closed loopback port.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test as base, type Page } from '@playwright/test';

export interface Bridge {
  url: string; // the page's address, token included
  origin: string;
  port: number;
  token: string;
  root: string; // the temporary folder holding the data folders
  stderr: string[];
}

export interface BridgeOptions {
  config?: Record<string, unknown>;
  env?: (root: string) => Record<string, string>;
}

// A local path as the bridge spells it: the Windows bridge under Wine reads this machine's folders on
// its Z: drive.
export function bridgePath(path: string): string {
  return process.env.QL_BRIDGE_WINDOWS ? `Z:${path.replaceAll('/', '\\')}` : path;
}

const LINE = /^bridge listening on (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]+)$/;

export async function startBridge(
  options: BridgeOptions = {},
): Promise<{ bridge: Bridge; stop: () => Promise<string | null> }> {
  const binary = process.env.QL_BRIDGE;
  if (!binary) throw new Error('QL_BRIDGE must name the quillomarch-bridge binary');
  const root = mkdtempSync(join(tmpdir(), 'ql-bridge-'));
  for (const d of ['appdata', 'data', 'config', 'home']) mkdirSync(join(root, d));
  const configFile = join(root, 'bridge.json');
  writeFileSync(
    configFile,
    JSON.stringify({
      api_base_url: 'http://127.0.0.1:9',
      connectivity_url: 'http://127.0.0.1:9/generate_204',
      ...options.config,
    }),
  );
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: join(root, 'home'),
    APPDATA: join(root, 'appdata'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0',
    ...options.env?.(root),
  };
  const child: ChildProcess = spawn(binary, ['--listen', '127.0.0.1:0', '--config', configFile], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const stderr: string[] = [];
  child.stderr?.setEncoding('utf8').on('data', (d: string) => stderr.push(d));

  const firstLine = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`bridge exited with ${code}: ${stderr.join('')}`)));
  });
  const m = LINE.exec(firstLine);
  if (!m) throw new Error(`unexpected first line: ${firstLine}`);
  const bridge: Bridge = { url: `${m[1]}/?token=${m[3]}`, origin: m[1], port: Number(m[2]), token: m[3], root, stderr };

  // Never throws, so that callers can go on tidying up; answers what went wrong with the bridge
  // (it died during the test, or did not end cleanly on SIGTERM), or null.
  const stop = async (): Promise<string | null> => {
    let problem: string | null = null;
    const early = child.exitCode ?? child.signalCode;
    if (early !== null) {
      problem = `bridge ended during the test with ${early}: ${stderr.join('')}`;
    } else {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
      if (child.exitCode !== 0)
        problem = `bridge ended with ${child.exitCode ?? child.signalCode} on SIGTERM: ${stderr.join('')}`;
    }
    rmSync(root, { recursive: true, force: true });
    return problem;
  };
  return { bridge, stop };
}

export const test = base.extend<{ bridgeOptions: BridgeOptions; bridge: Bridge }>({
  bridgeOptions: [{}, { option: true }],
  bridge: async ({ bridgeOptions }, use) => {
    const { bridge, stop } = await startBridge(bridgeOptions);
    await use(bridge);
    const problem = await stop();
    if (problem) throw new Error(problem);
  },
});

// Calls a command through the page's own shell module; a refusal rejects with the back end's error.
// The refusal is rethrown as an Error naming the command and the back end's error, so a failing test
// says which call was refused and why.
export async function call(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const answer = await page.evaluate(
    async ([cmd, args]) =>
      window.__QL_BRIDGE_TEST__!.invoke(cmd as string, args as Record<string, unknown>).then(
        (value) => ({ ok: true as const, value }),
        (error: unknown) => ({ ok: false as const, error }),
      ),
    [cmd, args] as const,
  );
  if (!answer.ok) throw Object.assign(new Error(`${cmd} refused: ${JSON.stringify(answer.error)}`), answer.error);
  return answer.value;
}

export { expect } from '@playwright/test';
