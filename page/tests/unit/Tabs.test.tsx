import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { Tabs, type TabsProps } from '../../src/ui/Tabs';

const base: TabsProps<'a' | 'b'> = {
  items: ['a', 'b'],
  current: 'b',
  label: 'Pick',
  text: (item) => item.toUpperCase(),
  onChoose: () => {},
  className: 'strip',
};

const cases: Array<[string, Partial<TabsProps<'a' | 'b'>>, string]> = [
  [
    'bare tabs carry only "active" on the current one',
    {},
    '<div class="strip" role="tablist" aria-label="Pick">' +
      '<button type="button" role="tab" aria-selected="false">A</button>' +
      '<button type="button" role="tab" aria-selected="true" class="active">B</button></div>',
  ],
  [
    'a tab class and the pad marker',
    { tabClassName: 'tab', padTabs: true },
    '<div class="strip" role="tablist" aria-label="Pick" data-pad-tabs="true">' +
      '<button type="button" role="tab" aria-selected="false" class="tab">A</button>' +
      '<button type="button" role="tab" aria-selected="true" class="tab active">B</button></div>',
  ],
  [
    'tabs tied to one panel',
    { panel: { id: 'panel', tabId: (item) => `tab-${item}` } },
    '<div class="strip" role="tablist" aria-label="Pick">' +
      '<button id="tab-a" type="button" role="tab" aria-selected="false" aria-controls="panel">A</button>' +
      '<button id="tab-b" type="button" role="tab" aria-selected="true" aria-controls="panel" class="active">B</button>' +
      '</div>',
  ],
];

describe('Tabs', () => {
  it.each(cases)('%s', (_name, props, markup) => {
    expect(renderToStaticMarkup(<Tabs {...base} {...props} />)).toBe(markup);
  });
});
