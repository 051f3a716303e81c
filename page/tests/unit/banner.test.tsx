// The news banner keeps its placeholder until a picture has loaded, and never shows a failed one.
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Banner } from '../../src/screens/News/NewsCarousel';
import { renderPage } from '../support/render';
import { mockTransport, ok } from '../support/mock';

afterEach(() => {
  document.body.innerHTML = '';
});

const shownPicture = (host: HTMLElement) => host.querySelector('img.image:not(.loading)');
const placeholder = (host: HTMLElement) => host.querySelector('.carousel-placeholder');
// The next picture, as the rotation or the right button brings it.
const next = (host: HTMLElement) =>
  act(async () => (host.querySelector('.carousel-btn.right') as HTMLButtonElement).click());
const fire = (host: HTMLElement, type: 'load' | 'error') =>
  act(async () => void host.querySelector('img')!.dispatchEvent(new Event(type)));

describe('the banner', () => {
  it('shows the placeholder while a picture loads, and the picture once it has', async () => {
    const { host } = await renderPage(
      <Banner urls={['https://cdn/1.png']} />,
      mockTransport((_c, _a, f) => ok(f, null)),
    );
    expect(placeholder(host)).not.toBeNull();
    expect(host.querySelector('img')?.className).toBe('image loading');
    expect(shownPicture(host)).toBeNull();
    await fire(host, 'load');
    expect(shownPicture(host)?.getAttribute('src')).toBe('https://cdn/1.png');
    expect(placeholder(host)).toBeNull();
  });

  it('a failed picture leaves the placeholder alone at every rotation; a loaded one shows at once', async () => {
    const urls = ['https://cdn/missing.png', 'https://cdn/2.png'];
    const { host } = await renderPage(
      <Banner urls={urls} />,
      mockTransport((_c, _a, f) => ok(f, null)),
    );
    await fire(host, 'error');
    expect(host.querySelector('img')).toBeNull();
    expect(placeholder(host)).not.toBeNull();
    await next(host);
    expect(host.querySelector('img')?.getAttribute('src')).toBe('https://cdn/2.png');
    expect(placeholder(host)).not.toBeNull();
    await fire(host, 'load');
    expect(placeholder(host)).toBeNull();
    for (const want of [null, 'https://cdn/2.png', null]) {
      await next(host);
      expect(host.querySelector('img')?.getAttribute('src') ?? null).toBe(want);
      expect(placeholder(host) !== null).toBe(want === null);
    }
  });
});
