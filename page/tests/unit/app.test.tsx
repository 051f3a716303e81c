import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { Shell } from '../../src/shell';
import { createPageShell, ShellProvider } from '../../src/api/ShellContext';
import { unavailableUpdater } from '../../src/api/updater';
import { fail, mockTransport, ok, type MockTransport } from '../support/mock';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let transport: MockTransport;
function setTransport(t: MockTransport) {
  transport = t;
}

async function render() {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const value = createPageShell(new Shell(transport), unavailableUpdater);
  await act(async () =>
    root.render(
      <ShellProvider value={value}>
        <App />
      </ShellProvider>,
    ),
  );
  // Let the command's promise chain settle.
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
  return { host, unmount: () => act(() => root.unmount()) };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('placeholder screen', () => {
  it.each([
    [false, 'false'],
    [true, 'true'],
  ])('shows the answer %s and names it in the window title', async (answer, json) => {
    const t = mockTransport((cmd, _a, f) => ok(f, cmd === 'get_gpu_preference' ? answer : null));
    setTransport(t);
    const { host, unmount } = await render();
    expect(host.querySelector('[data-testid="gpu-answer"]')?.textContent).toBe(json);
    expect(t.calls.map((f) => [f.cmd, f.args])).toEqual([
      ['get_gpu_preference', {}],
      ['plugin:window|set_title', { value: `Quillomarch launcher \u2014 get_gpu_preference: ${json}` }],
    ]);
    await unmount();
  });

  it('keeps the answer when the window title cannot be set', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const refusal = 'Command plugin:window|set_title not allowed by ACL';
    const t = mockTransport((cmd, _a, f) => (cmd === 'get_gpu_preference' ? ok(f, true) : fail(f, refusal)));
    setTransport(t);
    const { host, unmount } = await render();
    const out = host.querySelector('[data-testid="gpu-answer"]');
    expect(out?.getAttribute('data-phase')).toBe('answered');
    expect(out?.textContent).toBe('true');
    expect(t.calls.map((f) => f.cmd)).toEqual(['get_gpu_preference', 'plugin:window|set_title']);
    expect(error).toHaveBeenCalledWith('Set window title failed', refusal);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
    await unmount();
  });

  it('shows a failure and leaves the title alone', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = mockTransport((_c, _a, f) => fail(f, { kind: 'io', message: 'APPDATA is not defined' }));
    setTransport(t);
    const { host, unmount } = await render();
    const out = host.querySelector('[data-testid="gpu-answer"]');
    expect(out?.getAttribute('data-phase')).toBe('failed');
    expect(t.calls.map((f) => f.cmd)).toEqual(['get_gpu_preference']);
    expect(error).toHaveBeenCalledWith('Read GPU preference failed', { kind: 'io', message: 'APPDATA is not defined' });
    error.mockRestore();
    await unmount();
  });
});
