import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { SettingRow } from '../../src/ui/SettingRow';

const control = <button type="button">On</button>;

describe('a setting row', () => {
  const cases: Array<[string, Parameters<typeof SettingRow>[0], string]> = [
    [
      'a title labelling its control, a line under it',
      { title: 'GPU', titleId: 'gpu-label', desc: 'Use it', control },
      '<div class="setting-row"><div class="setting-row-text"><div class="s-card-title" id="gpu-label">GPU</div>' +
        '<div class="s-card-desc">Use it</div></div><button type="button">On</button></div>',
    ],
    [
      'no line when there is none to show, more text below the title, a card of its own',
      { title: 'Size', desc: null, control, className: 's-card', children: <p>Too big</p> },
      '<div class="setting-row s-card"><div class="setting-row-text"><div class="s-card-title">Size</div>' +
        '<p>Too big</p></div><button type="button">On</button></div>',
    ],
    [
      'without a title the children are the left side',
      { control, children: <span>Game</span> },
      '<div class="setting-row"><div class="setting-row-text"><span>Game</span></div><button type="button">On</button></div>',
    ],
  ];
  it.each(cases)('%s', (_name, props, markup) => {
    expect(renderToStaticMarkup(<SettingRow {...props} />)).toBe(markup);
  });
});
