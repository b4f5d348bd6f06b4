// The messages the page posts to the host when the user clicks and scrolls.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, beforeEach, test } from 'node:test';
import { ASSET_BASE, PAGE_URL, launchBrowser, lineOf, makeRepo, openPreview, png } from './harness.mjs';

const NOTE_FOLDER = '.plans/features/offline-sync';
const TEXT = `---
id: FEAT-calm-heron-4Q7P
title: Offline sync
---
# Offline sync

- [ ] Queue edits
- [x] Keep the queue

See [the bug](../../bugs/lost%20edits/README.md#steps), [the site](https://example.com/a?b=1),
[mail](mailto:team@example.com) and [the end](#the-end).

![Diagram](diagram.png) [![Logo](my%20pic.png)](../logo-page.md)

${Array.from({ length: 40 }, (_, i) => `Filler paragraph ${i}.`).join('\n\n')}

## The end

${Array.from({ length: 20 }, (_, i) => `Closing paragraph ${i}.`).join('\n\n')}
`;

let browser;
let repoRoot;
let preview;

before(async () => {
  browser = await launchBrowser();
  repoRoot = makeRepo({
    [`${NOTE_FOLDER}/diagram.png`]: png(160, 90, [84, 174, 255]),
    [`${NOTE_FOLDER}/my pic.png`]: png(60, 60, [250, 200, 60]),
  });
  preview = await openPreview(browser, { repoRoot, viewport: { width: 800, height: 500 } });
});

after(async () => {
  await browser?.close();
  if (repoRoot) fs.rmSync(repoRoot, { recursive: true, force: true });
});

beforeEach(async () => {
  await preview.render({ text: TEXT, noteFolder: NOTE_FOLDER });
  await preview.page.waitForFunction(() => [...document.querySelectorAll('#content img')].every((i) => i.complete));
  await new Promise((resolve) => setTimeout(resolve, 200));
  await preview.clearMessages();
});

const clicked = async (selector, options) => {
  await preview.page.click(selector, options);
  return preview.messages();
};

test('the page posts ready once its DOM has loaded', async () => {
  const fresh = await openPreview(browser, { repoRoot });
  assert.deepEqual(await fresh.messages(), [{ type: 'ready' }]);
  await fresh.close();
});

test('clicking a task box posts its source line and leaves the box alone', async () => {
  assert.deepEqual(await clicked('li.task-list-item:nth-child(1) input'), [{ type: 'task', line: lineOf(TEXT, '- [ ] Queue') }]);
  await preview.clearMessages();
  assert.deepEqual(await clicked('li.task-list-item:nth-child(2) input'), [{ type: 'task', line: lineOf(TEXT, '- [x] Keep') }]);
  const states = await preview.page.$$eval('li.task-list-item input', (boxes) => boxes.map((b) => b.checked));
  assert.deepEqual(states, [false, true]);
});

test('links post their address as written; in-page anchors scroll', async () => {
  const cases = [
    ['a[href^="../../bugs"]', '../../bugs/lost%20edits/README.md#steps'],
    ['a[href^="https:"]', 'https://example.com/a?b=1'],
    ['a[href^="mailto:"]', 'mailto:team@example.com'],
    ['a[href="../logo-page.md"]', '../logo-page.md'],
  ];
  for (const [selector, href] of cases) {
    await preview.clearMessages();
    assert.deepEqual(await clicked(selector, { position: { x: 2, y: 2 } }), [{ type: 'link', href }], selector);
  }
  await preview.clearMessages();
  await preview.page.click('a[href="#the-end"]');
  await new Promise((resolve) => setTimeout(resolve, 300));
  const top = await preview.page.$eval('#the-end', (h) => Math.round(h.getBoundingClientRect().top));
  assert.equal(top, 12);
  assert.equal(await preview.page.$eval('#the-end', (h) => h.classList.contains('flash')), true);
  assert.deepEqual((await preview.messages()).filter((m) => m.type !== 'scroll'), []);
  assert.equal(preview.page.url(), PAGE_URL);
});

test('clicking an image posts its address and its address as written', async () => {
  assert.deepEqual(await clicked('img[alt="Diagram"]'), [
    { type: 'image', src: `${ASSET_BASE}${NOTE_FOLDER}/diagram.png`, raw: 'diagram.png' },
  ]);
});

test('the copy button posts the image path, percent-encoded per segment', async () => {
  await preview.page.hover('img[alt="Logo"]');
  assert.deepEqual(await clicked('img[alt="Logo"] + a.copy-image'), [
    { type: 'copyImage', href: `quorbel-image://copy/${NOTE_FOLDER}/my%20pic.png` },
  ]);
  assert.equal(preview.page.url(), PAGE_URL);
});

test('scrolling posts the line of the first visible block 120 ms after it stops', async () => {
  await preview.page.evaluate(() => {
    const block = [...document.querySelectorAll('#content p')].find((p) => p.textContent === 'Filler paragraph 10.');
    window.scrollTo(0, block.getBoundingClientRect().top + window.scrollY - 5);
  });
  await new Promise((resolve) => setTimeout(resolve, 60));
  assert.deepEqual(await preview.messages(), []);
  await preview.waitForMessage('scroll');
  assert.deepEqual(await preview.messages(), [{ type: 'scroll', line: lineOf(TEXT, 'Filler paragraph 10.') }]);
});
