import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installLinkInterception } from '../../src/shell/links';
import { makePluginCommands } from '../../src/shell/plugins';
import { pageShell, setTransport } from '../../src/shell';
import { mockTransport, ok, type MockTransport } from '../support/mock';

let transport: MockTransport;
let seen: { defaultPrevented: boolean } | null = null;
let uninstall: () => void;

// Runs after the interception (same phase, registered later): records what it left behind and keeps
// jsdom from attempting the navigation itself.
const sink = (e: MouseEvent) => {
  seen = { defaultPrevented: e.defaultPrevented };
  e.preventDefault();
};

beforeAll(() => {
  uninstall = installLinkInterception(makePluginCommands(pageShell.invoke), window);
  window.addEventListener('click', sink);
});
afterAll(() => {
  uninstall();
  window.removeEventListener('click', sink);
});
beforeEach(() => {
  transport = mockTransport((_cmd, _args, frame) => ok(frame, null));
  setTransport(transport);
  document.body.innerHTML = '';
  seen = null;
});

interface Click {
  name: string;
  href?: string | null;
  target?: string;
  init?: MouseEventInit;
  inner?: boolean; // click a child element of the link, not the link itself
  pagePrevents?: boolean; // the page's own handler cancels the click first
  opens: string | null; // the address handed to the opener, or null when the click is left alone
}

const clicks: Click[] = [
  {
    name: 'target _blank, https',
    href: 'https://example.org/news',
    target: '_blank',
    opens: 'https://example.org/news',
  },
  { name: 'target _blank, http', href: 'http://example.org/', target: '_blank', opens: 'http://example.org/' },
  {
    name: 'target _blank, mailto',
    href: 'mailto:team@example.org',
    target: '_blank',
    opens: 'mailto:team@example.org',
  },
  { name: 'target _blank, tel', href: 'tel:+33123456789', target: '_blank', opens: 'tel:+33123456789' },
  { name: 'plain click on https link', href: 'https://example.org/', opens: null },
  { name: 'target _self', href: 'https://example.org/', target: '_self', opens: null },
  { name: 'Ctrl', href: 'https://example.org/a', init: { ctrlKey: true }, opens: 'https://example.org/a' },
  { name: 'Shift', href: 'https://example.org/b', init: { shiftKey: true }, opens: 'https://example.org/b' },
  { name: 'Ctrl with mailto', href: 'mailto:x@example.org', init: { ctrlKey: true }, opens: 'mailto:x@example.org' },
  { name: 'Meta on _blank', href: 'https://example.org/', target: '_blank', init: { metaKey: true }, opens: null },
  { name: 'Alt on _blank', href: 'https://example.org/', target: '_blank', init: { altKey: true }, opens: null },
  { name: 'Ctrl and Alt', href: 'https://example.org/', init: { ctrlKey: true, altKey: true }, opens: null },
  { name: 'middle button', href: 'https://example.org/', target: '_blank', init: { button: 1 }, opens: null },
  { name: 'right button', href: 'https://example.org/', target: '_blank', init: { button: 2 }, opens: null },
  { name: 'default prevented', href: 'https://example.org/', target: '_blank', pagePrevents: true, opens: null },
  { name: 'ftp on _blank', href: 'ftp://example.org/file', target: '_blank', opens: null },
  { name: 'file on _blank', href: 'file:///etc/passwd', target: '_blank', opens: null },
  { name: 'javascript on _blank', href: 'javascript:void(0)', target: '_blank', opens: null },
  { name: "the page's own origin", href: 'app://localhost/assets/x', target: '_blank', opens: null },
  { name: 'link without address', href: null, target: '_blank', opens: null },
  {
    name: 'child element of a link',
    href: 'https://example.org/c',
    target: '_blank',
    inner: true,
    opens: 'https://example.org/c',
  },
];

describe('link interception', () => {
  it.each(clicks)('$name', async (c) => {
    const link = document.createElement('a');
    if (c.href !== null && c.href !== undefined) link.setAttribute('href', c.href);
    if (c.target) link.target = c.target;
    const span = document.createElement('span');
    span.textContent = 'news';
    link.append(span);
    document.body.append(link);
    if (c.pagePrevents) link.addEventListener('click', (e) => e.preventDefault());

    const event = new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0, ...c.init });
    (c.inner ? span : link).dispatchEvent(event);
    await Promise.resolve();

    expect(seen).not.toBeNull();
    if (c.opens === null) {
      expect(transport.calls).toEqual([]);
      expect(seen?.defaultPrevented).toBe(c.pagePrevents === true);
    } else {
      expect(transport.calls.map((f) => [f.cmd, f.args])).toEqual([['plugin:opener|open_url', { url: c.opens }]]);
      expect(seen?.defaultPrevented).toBe(true);
    }
  });

  it('leaves clicks outside any link alone', () => {
    const p = document.createElement('p');
    document.body.append(p);
    p.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
    expect(transport.calls).toEqual([]);
    expect(seen?.defaultPrevented).toBe(false);
  });
});
