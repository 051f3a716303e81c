import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { MarkdownView } from '../../src/content/MarkdownView';

const html = (source: string) => renderToStaticMarkup(<MarkdownView source={source} />);

const cases: Array<[string, string, string]> = [
  ['one or two # give a level-3 heading', '# Title\n## Sub', '<h3>Title</h3><h3>Sub</h3>'],
  ['three to six # give a level-4 heading', '### A\n###### B', '<h4>A</h4><h4>B</h4>'],
  ['a # directly followed by text is a paragraph', '#tag', '<p>#tag</p>'],
  ['three bullet marks make one list', '- a\n* b\n+ c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
  [
    'a numbered line after bullets starts a new list',
    '- a\n3) b\n9. c',
    '<ul><li>a</li></ul><ol><li>b</li><li>c</li></ol>',
  ],
  ['quote lines join with a space', '> one\n>two', '<blockquote>one two</blockquote>'],
  ['plain lines join into one paragraph', 'one\n  two  \n\nthree', '<p>one two</p><p>three</p>'],
  ['CR line ends count as breaks', 'a\r\n\r\nb\rc', '<p>a</p><p>b c</p>'],
  ['strong and emphasis', '**bold** and *em* and _it_', '<p><strong>bold</strong> and <em>em</em> and <em>it</em></p>'],
  ['emphasis inside strong uses underscores', '**a _b_ c**', '<p><strong>a <em>b</em> c</strong></p>'],
  ['a star before a space starts no emphasis', 'a * b * c', '<p>a * b * c</p>'],
  ['two pairs of underscores keep one on each side', '__word__', '<p>_<em>word</em>_</p>'],
  ['stars inside code are shown as typed', '`a*b*c`', '<p><code>a*b*c</code></p>'],
  [
    'a web link opens in a new window',
    '[site](https://x.test/a)',
    '<p><a href="https://x.test/a" target="_blank" rel="noreferrer">site</a></p>',
  ],
  [
    'a mailto link in any case',
    '[mail](MAILTO:a@b.test)',
    '<p><a href="MAILTO:a@b.test" target="_blank" rel="noreferrer">mail</a></p>',
  ],
  [
    'another scheme shows the label only, without inline rules',
    '[**x**](javascript:void.0) [y](ftp://h.test)',
    '<p>**x** y</p>',
  ],
  [
    'HTML is shown as text',
    '<img src=x onerror=alert(1)> <b>hi</b>',
    '<p>&lt;img src=x onerror=alert(1)&gt; &lt;b&gt;hi&lt;/b&gt;</p>',
  ],
  ['a line of dashes is paragraph text', 'text\n-----', '<p>text -----</p>'],
];

describe('MarkdownView', () => {
  it.each(cases)('%s', (_name, source, want) => expect(html(source)).toBe(want));
});
