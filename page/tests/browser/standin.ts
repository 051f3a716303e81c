// The content API stand-in, started per test on a loopback port.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

export interface Standin {
  base: string;
  stop: () => Promise<void>;
}

// The stand-in is built beside the bridge's build tree: QL_CONTENT_API names it, or it is found above
// the bridge binary.
function standinBinary(): string {
  if (process.env.QL_CONTENT_API) return process.env.QL_CONTENT_API;
  const bridge = process.env.QL_BRIDGE;
  if (!bridge) throw new Error('QL_BRIDGE must name the quillomarch-bridge binary');
  for (let dir = dirname(resolve(bridge)); dir !== dirname(dir); dir = dirname(dir)) {
    const candidate = join(dir, 'quillomarch-content-api');
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('quillomarch-content-api not found above the bridge; set QL_CONTENT_API');
}

export interface StandinOptions {
  demoGame?: string; // the program its archives carry as game.exe and rubyw.exe
}

export async function startStandin(options: StandinOptions = {}): Promise<Standin> {
  const args = ['--port', '0', '--player-count-interval', '100'];
  if (options.demoGame) args.push('--demo-game', options.demoGame);
  const child = spawn(standinBinary(), args, {
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await new Promise<string>((res, rej) => {
    createInterface({ input: child.stdout! }).once('line', res);
    child.once('exit', (code) => rej(new Error(`the content API stand-in exited with ${code}`)));
  });
  const m = /listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
  if (!m) throw new Error(`unexpected first line: ${line}`);
  return {
    base: m[1],
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    },
  };
}
