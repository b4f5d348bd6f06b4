// What the page shows for a document: blocks, line numbers, decorations, math, diagrams, themes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ASSET_BASE, PAGE_URL, launchBrowser, lineOf, makeRepo, openPreview, png, screenshotDir } from './harness.mjs';

const SAMPLE = fs.readFileSync(new URL('./sample.md', import.meta.url), 'utf8');
const NOTE_FOLDER = '.plans/features/offline-sync';

let browser;
let repoRoot;
let preview;

before(async () => {
  browser = await launchBrowser();
  repoRoot = makeRepo({
    [`${NOTE_FOLDER}/README.md`]: SAMPLE,
    [`${NOTE_FOLDER}/diagram.png`]: png(160, 90, [84, 174, 255]),
    [`${NOTE_FOLDER}/my pic.png`]: png(40, 40, [250, 200, 60]),
    'shared/logo.png': png(90, 90, [45, 164, 78]),
  });
  preview = await openPreview(browser, { repoRoot });
});

after(async () => {
  await browser?.close();
  if (repoRoot) fs.rmSync(repoRoot, { recursive: true, force: true });
});

async function renderSample(extra = {}) {
  await preview.clearMessages();
  await preview.render({ text: SAMPLE, noteFolder: NOTE_FOLDER, ...extra });
  await preview.waitForMessage('rendered');
}

describe('a rich document', () => {
  before(() => renderSample());

  test('every block carries the source line it starts on', async () => {
    const lines = await preview.page.evaluate(() => Object.fromEntries(
      ['h1', 'h2', 'ul.contains-task-list', 'div.math-block', 'pre:has(> code.language-js)', 'pre.mermaid', 'div.svg-block',
        'table', 'div.markdown-alert-note', 'div.markdown-alert-warning', 'div.island-marker']
        .map((selector) => [selector, document.querySelector(`#content ${selector}`)?.dataset.line])));
    assert.deepEqual(lines, {
      'h1': String(lineOf(SAMPLE, '# Offline sync')),
      'h2': String(lineOf(SAMPLE, '## Plan')),
      'ul.contains-task-list': String(lineOf(SAMPLE, '- [ ] !')),
      'div.math-block': String(lineOf(SAMPLE, '$$')),
      'pre:has(> code.language-js)': String(lineOf(SAMPLE, '```js')),
      'pre.mermaid': String(lineOf(SAMPLE, '```mermaid')),
      'div.svg-block': String(lineOf(SAMPLE, '```svg')),
      'table': String(lineOf(SAMPLE, '| step')),
      'div.markdown-alert-note': String(lineOf(SAMPLE, '> [!NOTE]')),
      'div.markdown-alert-warning': String(lineOf(SAMPLE, '> [!WARNING]')),
      'div.island-marker': String(lineOf(SAMPLE, '<!-- island')),
    });
    const missing = await preview.page.evaluate(() => [...document.querySelectorAll(
      '#content > :not(section, hr.footnotes-sep), #content li, #content tr, #content section p')]
      .filter((node) => node.dataset.line === undefined).map((node) => node.outerHTML.slice(0, 60)));
    assert.deepEqual(missing, []);
  });

  test('front matter is a collapsed Metadata block at line 0', async () => {
    const block = await preview.page.evaluate(() => {
      const details = document.querySelector('#content > details.frontmatter');
      return details && { first: details === document.querySelector('#content').firstElementChild,
        line: details.dataset.line, open: details.open, summary: details.querySelector('summary').textContent,
        text: details.querySelector('pre').textContent };
    });
    assert.deepEqual(block, { first: true, line: '0', open: false, summary: 'Metadata',
      text: 'id: FEAT-calm-heron-4Q7P\ntype: feature\ntitle: Offline sync\nstatus: in-progress' });
  });

  test('task items have enabled boxes and their decorations', async () => {
    const items = await preview.page.evaluate(() => [...document.querySelectorAll('#content li.task-list-item')].map((li) => ({
      line: Number(li.dataset.line),
      checked: li.querySelector('input').checked,
      disabled: li.querySelector('input').disabled,
      important: li.querySelector('.task-important')?.title ?? null,
      category: li.querySelector('.task-category')?.textContent ?? null,
      date: li.querySelector('.task-date')?.textContent ?? null,
      text: li.textContent.trim(),
    })));
    const line = (prefix) => lineOf(SAMPLE, prefix);
    assert.deepEqual(items, [
      { line: line('- [ ] !'), checked: false, disabled: false, important: 'Important', category: 'backend',
        date: 'due 2026-12-01', text: '!backendQueue edits while offlinedue 2026-12-01' },
      { line: line('- [x]'), checked: true, disabled: false, important: null, category: null, date: null,
        text: 'Keep the queue on disk' },
      { line: line('- [ ] Replay'), checked: false, disabled: false, important: null, category: null,
        date: '↻ every week from 2026-01-05', text: 'Replay the queue↻ every week from 2026-01-05' },
      { line: line('- [ ] Show'), checked: false, disabled: false, important: null, category: null, date: null,
        text: 'Show a badge[1]' },
    ]);
  });

  test('footnotes link both ways', async () => {
    const notes = await preview.page.evaluate(() => ({
      ref: document.querySelector('#content sup.footnote-ref a')?.getAttribute('href'),
      item: document.querySelector('#content section.footnotes li')?.id,
      text: document.querySelector('#content section.footnotes li p')?.textContent,
    }));
    assert.equal(notes.ref, `#${notes.item}`);
    assert.match(notes.text, /^The badge counts queued edits\./);
  });

  test('code is highlighted when the language is known', async () => {
    const keywords = await preview.page.$$eval('#content pre code.hljs.language-js .hljs-keyword', (n) => n.map((k) => k.textContent));
    assert.deepEqual(keywords.slice(0, 2), ['function', 'return']);
  });

  test('math is typeset by KaTeX, a broken formula shows its source', async () => {
    const math = await preview.page.evaluate(() => ({
      inline: document.querySelectorAll('#content .math-inline').length,
      typeset: document.querySelectorAll('#content .math-inline .katex').length,
      block: !!document.querySelector('#content .math-block .katex-display'),
      error: document.querySelector('#content .katex-error')?.textContent,
      annotation: document.querySelector('#content .math-inline annotation')?.textContent,
    }));
    assert.deepEqual(math, { inline: 2, typeset: 1, block: true, error: '\\frac{1', annotation: 'E = mc^2' });
  });

  test('mermaid fences are drawn as SVG, svg fences inline', async () => {
    const drawn = await preview.page.evaluate(() => ({
      diagrams: document.querySelectorAll('pre.mermaid svg').length,
      svgFence: document.querySelector('#content .svg-block > svg rect')?.getAttribute('fill'),
    }));
    assert.deepEqual(drawn, { diagrams: 2, svgFence: 'url(#g)' });
    assert.deepEqual((await preview.messages()).filter((m) => m.type === 'rendered'), [{ type: 'rendered' }]);
  });

  test('headings get GitHub ids, repeated ones numbered', async () => {
    const ids = await preview.page.$$eval('#content :is(h1, h2)', (n) => n.map((h) => h.id));
    assert.deepEqual(ids, ['offline-sync', 'plan', 'plan-1', 'hello-world']);
  });

  test('callouts get a title and lose their marker', async () => {
    const callouts = await preview.page.$$eval('#content .markdown-alert', (n) => n.map((c) => ({
      kind: c.className, title: c.querySelector('.markdown-alert-title').textContent,
      icon: !!c.querySelector('.markdown-alert-title svg'), body: c.querySelector('p:not(.markdown-alert-title)').textContent,
    })));
    assert.deepEqual(callouts, [
      { kind: 'markdown-alert markdown-alert-note', title: 'Note', icon: true, body: 'Replays are idempotent.' },
      { kind: 'markdown-alert markdown-alert-warning', title: 'Warning', icon: true, body: 'A full disk stops the queue.' },
    ]);
  });

  test('island comments become hidden markers', async () => {
    const markers = await preview.page.$$eval('#content .island-marker', (n) => n.map((m) => ({
      start: m.dataset.islandStart ?? null, end: m.dataset.islandEnd ?? null, hidden: m.hidden })));
    assert.deepEqual(markers, [{ start: 'notes', end: null, hidden: true }, { start: null, end: 'notes', hidden: true }]);
  });

  test('images load from the repository host and get copy buttons', async () => {
    await preview.page.waitForFunction(() => [...document.querySelectorAll('#content img')].every((i) => i.complete));
    const images = await preview.page.$$eval('#content .image-frame', (n) => n.map((f) => ({
      src: f.querySelector('img').getAttribute('src'), loaded: f.querySelector('img').naturalWidth > 0,
      copy: f.querySelector('a.copy-image').getAttribute('href'), title: f.querySelector('a.copy-image').title })));
    assert.deepEqual(images, [
      { src: `${ASSET_BASE}.plans/features/offline-sync/diagram.png`, loaded: true,
        copy: 'quorbel-image://copy/.plans/features/offline-sync/diagram.png', title: 'Copy image' },
      { src: `${ASSET_BASE}shared/logo.png`, loaded: true, copy: 'quorbel-image://copy/shared/logo.png', title: 'Copy image' },
    ]);
  });
});

test('the image rules', async () => {
  const cases = [
    ['my%20pic.png', 'loads', '.plans/features/offline-sync/my%20pic.png'],
    ['./sub/../my pic.png', 'loads', '.plans/features/offline-sync/my%20pic.png'],
    ['..\\..\\..\\shared\\logo.png', 'loads', 'shared/logo.png'],
    ['../../../../../shared/logo.png', 'loads', 'shared/logo.png'],
    ['/shared/logo.png', '[image unavailable]'],
    ['\\shared\\logo.png', '[image unavailable]'],
    ['https://example.com/remote.png', '[image unavailable]'],
    ['data:image/png;base64,iVBORw0KGgo=', '[image unavailable]'],
    ['C:/Windows/logo.png', '[image unavailable]'],
    ['diagram.png?size=2', '[image unavailable]'],
    ['diagram.png#top', '[image unavailable]'],
    ['missing.png', '⚠︎ Image not found: missing.png'],
  ];
  const text = cases.map(([src], i) => `${i}: <img src="${src.replace(/"/g, '&quot;')}">`).join('\n\n');
  await preview.render({ text, noteFolder: NOTE_FOLDER });
  await preview.page.waitForFunction(() => [...document.querySelectorAll('#content img')].every((i) => i.complete && i.naturalWidth));
  const results = await preview.page.$$eval('#content > p', (ps) => ps.map((p) => {
    const img = p.querySelector('img');
    return img ? ['loads', img.getAttribute('src')] : [p.textContent.replace(/^\d+: /, '')];
  }));
  assert.deepEqual(results, cases.map(([, outcome, path]) => (path ? [outcome, ASSET_BASE + path] : [outcome])));
});

test('which dollar signs make math', async () => {
  const cases = [
    ['It costs $5 and $6 today.', []],
    ['Escaped \\$x$ stays text.', []],
    ['Spaced $ x $ stays text.', []],
    ['Inline $x_1$ and $$\\sum x$$ too.', ['math-inline', 'math-display']],
    ['$$\n\\frac{a}{b}\n$$', ['math-block']],
    ['$$ a^2 $$', ['math-block']],
    ['`$x$` in code', []],
    ['> $$\n> a\n> $$', []],
    ['$$a\n$$b\n\\\\$ c\n$$', ['math-block']],
    ['A \\\\$ b $c$ d', ['math-inline']],
  ];
  await preview.render({ text: cases.map(([text]) => text).join('\n\n<hr>\n\n') });
  const found = await preview.page.evaluate(() => {
    const groups = [[]];
    for (const node of document.querySelectorAll('#content > *')) {
      if (node.localName === 'hr') groups.push([]);
      else groups.at(-1).push(...[...node.matches('.math-block') ? [node] : [], ...node.querySelectorAll('.math-inline, .math-display')]
        .map((m) => m.classList[0]));
    }
    return groups;
  });
  assert.deepEqual(found, cases.map(([, kinds]) => kinds));
});

test('a render without diagrams sends no rendered message; only the latest render reports', async () => {
  await preview.clearMessages();
  await preview.render({ text: '# Plain\n\nNo diagrams.' });
  await new Promise((resolve) => setTimeout(resolve, 500));
  // The page reports where it stands when a render changed its scroll position.
  const reported = async () => (await preview.messages()).filter((m) => m.type !== 'scroll');
  assert.deepEqual(await reported(), []);

  const diagram = (name) => `\`\`\`mermaid\nflowchart LR\n  ${name} --> B\n\`\`\`\n`;
  await preview.page.evaluate(([a, b, c]) => {
    MD.render({ text: a, theme: 'light', noteFolder: '', assetBase: '', scrollLine: 0, showFrontMatter: true });
    MD.render({ text: b, theme: 'light', noteFolder: '', assetBase: '', scrollLine: 0, showFrontMatter: true });
    MD.render({ text: c, theme: 'light', noteFolder: '', assetBase: '', scrollLine: 0, showFrontMatter: true });
  }, [diagram('First'), diagram('Second'), diagram('Third') + diagram('Fourth')]);
  await preview.waitForMessage('rendered');
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual(await reported(), [{ type: 'rendered' }]);
  assert.equal(await preview.page.evaluate(() => document.querySelectorAll('pre.mermaid svg').length), 2);
});

test('scrollToLine puts the block at or before the line 12 pixels below the top', async () => {
  const text = '\n\n' + Array.from({ length: 60 }, (_, i) => `Paragraph ${i + 1}.`).join('\n\n');
  await preview.render({ text });
  const scroll = (line) => preview.page.evaluate((l) => {
    MD.scrollToLine(l, false);
    const block = [...document.querySelectorAll('#content p')].find((p) => p.getBoundingClientRect().bottom > 0);
    return { scrollY: Math.round(window.scrollY), first: block.textContent, top: Math.round(block.getBoundingClientRect().top) };
  }, line);
  const at40 = await scroll(40);
  assert.deepEqual({ first: at40.first, top: at40.top }, { first: 'Paragraph 20.', top: 12 });
  assert.deepEqual(await scroll(41), at40);
  assert.equal((await scroll(1)).scrollY, 0);
});

test('a long document goes in by parts, the part at the scroll line first, and the view stays put', async () => {
  const sections = (intro) => intro + Array.from({ length: 3000 }, (_, i) => `## Section ${i}\n\nText of section ${i}.\n`).join('\n');
  const line = lineOf(sections(''), '## Section 2000');
  const view = (text, scrollLine) => preview.page.evaluate(async ([body, at]) => {
    const where = () => Math.round([...document.querySelectorAll('#content h2')].find((h) => h.textContent === 'Section 2000')
      ?.getBoundingClientRect().top ?? NaN);
    const rendering = MD.render({ text: body, theme: 'light', noteFolder: '', assetBase: '', scrollLine: at, showFrontMatter: true });
    const first = where();
    const partial = document.querySelectorAll('#content h2').length;
    await rendering;
    const headings = [...document.querySelectorAll('#content h2')];
    return { first, partial, last: where(), count: headings.length,
      inOrder: headings.every((h, i) => h.textContent === `Section ${i}` && h.id === `section-${i}`) };
  }, [text, scrollLine]);
  const shown = await view(sections(''), line);
  assert.ok(shown.partial < 3000, 'the first slice holds part of the document');
  assert.deepEqual([shown.first, shown.last, shown.count, shown.inOrder], [12, 12, 3000, true]);
  // The render after an edit above the view: the same block stays at the top of the view.
  const edited = await view(sections('An edit at the top.\n\n'), line + 2);
  assert.deepEqual([edited.first, edited.last, edited.count, edited.inOrder], [12, 12, 3000, true]);
});

describe('themes', () => {
  const theme = () => preview.page.evaluate(() => ({
    sheets: ['markdown-light', 'markdown-dark', 'hljs-light', 'hljs-dark'].filter((id) => !document.getElementById(id).disabled),
    background: getComputedStyle(document.documentElement).backgroundColor,
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }));

  test('light and dark switch the style sheets and the background', async () => {
    await renderSample({ theme: 'dark' });
    assert.deepEqual(await theme(), { sheets: ['markdown-dark', 'hljs-dark'], background: 'rgb(13, 17, 23)', scheme: 'dark' });
    await renderSample({ theme: 'light' });
    assert.deepEqual(await theme(), { sheets: ['markdown-light', 'hljs-light'], background: 'rgb(255, 255, 255)', scheme: 'light' });
  });

  test('screenshots of the sample in both themes', async () => {
    const dir = screenshotDir();
    for (const name of ['light', 'dark']) {
      await renderSample({ theme: name });
      await preview.page.waitForFunction(() => [...document.querySelectorAll('#content img')].every((i) => i.complete));
      await preview.page.evaluate(() => { document.querySelector('details.frontmatter').open = true; });
      const file = path.join(dir, `preview-${name}.png`);
      await preview.page.screenshot({ path: file, fullPage: true });
      assert.ok(fs.statSync(file).size > 10000);
    }
    assert.deepEqual(preview.errors, []);
    assert.deepEqual(preview.outside, []);
    assert.deepEqual(await preview.violations(), []);
  });
});

test('inline.html draws one formula or one diagram', async () => {
  const inline = await openPreview(browser, { page: PAGE_URL.replace('index.html', 'inline.html') });
  const draw = async (request, selector) => {
    await inline.clearMessages();
    await inline.page.evaluate(`MDInline.render(${JSON.stringify(request)});`);
    await inline.waitForMessage('rendered');
    return inline.page.$eval('#inline', (node, s) => !!node.querySelector(s), selector);
  };
  assert.equal(await draw({ kind: 'math', source: '\\sqrt{2}', theme: 'light' }, '.katex-display'), true);
  assert.equal(await draw({ kind: 'mermaid', source: 'flowchart LR\n  A --> B', theme: 'dark' }, 'svg'), true);
  assert.deepEqual(inline.errors, []);
  await inline.close();
});
