// The review dialog's page, built by the program's own builder (compiled natively here) and run in
// headless Chromium with a recorder standing in for the web view's message channel.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchBrowser, screenshotDir } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const checkout = path.resolve(here, '..', '..', '..');
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'quorbel-review-page-'));

// Three files: two hunks (the second rejected), a file changed on disk, a new file.
const DUMP = `#include <cstdio>
#include <string>
#include "assistant/review_page.h"
int main(int argc, char** argv) {
  std::vector<ReviewFile> files(3);
  files[0].path = "notes/<a&b>.md";
  files[0].hunks = {
      {"@@ -1,3 +1,3 @@", {{' ', "one"}, {'-', "two"}, {'+', "TWO </pre><b>bold</b>"}}, 0},
      {"@@ -20,3 +20,3 @@", {{' ', "x"}, {'-', "y"}, {'+', "Y"}}, 1}};
  files[1].path = "changed.md";
  files[1].changed_on_disk = true;
  files[1].hunks = {{"@@ -1,1 +1,1 @@", {{'-', "old"}, {'+', "new"}}, 0}};
  files[2].path = "new.md";
  files[2].is_new = true;
  files[2].proposed = "a\\nb\\r\\n";
  files[2].hunks = {{"@@ -1,0 +1,2 @@", {{'+', "a"}, {'+', "b"}}, 0}};
  const ReviewDecisions decisions = {{true, false}, {false}, {true}};
  const std::string page = review_page_html(files, decisions, argc > 1 && std::string(argv[1]) == "dark");
  std::fwrite(page.data(), 1, page.size(), stdout);
}
`;

let browser;
let pages = {};

function buildPages() {
  fs.writeFileSync(path.join(out, 'dump.cpp'), DUMP);
  execFileSync('g++', ['-std=c++2b', '-Wall', '-Wextra', '-Werror', '-DFMT_HEADER_ONLY',
    '-I', path.join(checkout, 'core', 'src'), '-I', path.join(checkout, 'windows', 'src'),
    path.join(checkout, 'windows', 'src', 'assistant', 'review_page.cpp'), path.join(out, 'dump.cpp'),
    '-o', path.join(out, 'dump')]);
  for (const theme of ['light', 'dark'])
    pages[theme] = execFileSync(path.join(out, 'dump'), [theme], { encoding: 'utf8' });
}

// Loads the page as the program does: as a string document, which runs at an "about:" address.
async function openReview(theme = 'light', viewport = { width: 700, height: 400 }) {
  const context = await browser.newContext({ viewport });
  const outside = [];
  await context.route('**/*', (route) => {
    outside.push(route.request().url());
    return route.abort();
  });
  await context.addInitScript(() => {
    window.__messages = [];
    const webview = { postMessage: (m) => window.__messages.push(JSON.parse(JSON.stringify(m))) };
    if (!window.chrome) Object.defineProperty(window, 'chrome', { value: {}, configurable: true });
    Object.defineProperty(window.chrome, 'webview', { value: webview, configurable: true });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.setContent(pages[theme]);
  assert.match(page.url(), /^about:/);
  const card = (id) => page.locator(`#${id}`);
  return {
    page, errors, outside, card,
    messages: () => page.evaluate(() => window.__messages.splice(0)),
    rejected: (id) => card(id).evaluate((c) => c.classList.contains('rejected')),
    on: (id, act) => card(id).locator(`button[data-act="${act}"]`).evaluate((b) => b.classList.contains('on')),
    close: () => context.close(),
  };
}

before(async () => {
  buildPages();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  fs.rmSync(out, { recursive: true, force: true });
});

test('paths and lines show literally, a new file as one card of added lines', async () => {
  const r = await openReview();
  try {
    assert.deepEqual(await r.page.locator('h2').allInnerTexts(),
      ['notes/<a&b>.md', 'changed.md changed on disk', 'new.md new file']);
    assert.equal(await r.page.locator('b').count(), 0);
    assert.equal(await r.card('h0_0').locator('pre span.add').innerText(), '+TWO </pre><b>bold</b>');
    assert.equal(await r.card('h0_0').locator('.hh span').first().innerText(), 'Change 1 · @@ -1,3 +1,3 @@');
    assert.equal(await r.card('h2_0').locator('.hh span').first().innerText(), 'Whole file');
    assert.deepEqual(await r.card('h2_0').locator('pre span').allInnerTexts(), ['+a', '+b']);
    assert.equal(await r.page.locator('.hunk').count(), 4);
    assert.deepEqual(r.errors, []);
    assert.deepEqual(r.outside, []);
  } finally {
    await r.close();
  }
});

test('a click asks the host and only the host changes a card', async () => {
  const r = await openReview();
  try {
    const style = (id) => r.card(id).evaluate((c) => ({
      opacity: getComputedStyle(c).opacity,
      line: getComputedStyle(c.querySelector('pre')).textDecorationLine,
    }));
    assert.deepEqual(await style('h0_1'), { opacity: '0.5', line: 'line-through' });
    assert.deepEqual(await style('h0_0'), { opacity: '1', line: 'none' });

    await r.card('h0_1').locator('button[data-act="accept"]').click();
    await r.card('h0_0').locator('button[data-act="reject"]').click();
    assert.deepEqual(await r.messages(), [
      { type: 'hunk', file: 0, hunk: 1, accept: true },
      { type: 'hunk', file: 0, hunk: 0, accept: false },
    ]);
    assert.equal(await r.rejected('h0_1'), true);
    assert.equal(await r.rejected('h0_0'), false);

    await r.page.evaluate('setState(0,1,true); setState(0,0,false); setState(9,9,true);');
    assert.deepEqual(await style('h0_1'), { opacity: '1', line: 'none' });
    assert.equal(await r.on('h0_1', 'accept'), true);
    assert.equal(await r.on('h0_1', 'reject'), false);
    assert.equal(await r.rejected('h0_0'), true);
    assert.equal(await r.on('h0_0', 'reject'), true);
    assert.deepEqual(r.errors, []);
  } finally {
    await r.close();
  }
});

test('a conflict card can only be rejected, and setAll leaves it so', async () => {
  const r = await openReview();
  try {
    const accept = r.card('h1_0').locator('button[data-act="accept"]');
    assert.equal(await accept.isDisabled(), true);
    assert.equal(await accept.getAttribute('title'), 'This file changed on disk during the run. Run the request again.');
    await accept.click({ force: true });
    assert.deepEqual(await r.messages(), []);
    await r.card('h1_0').locator('button[data-act="reject"]').click();
    assert.deepEqual(await r.messages(), [{ type: 'hunk', file: 1, hunk: 0, accept: false }]);

    await r.page.evaluate('setAll(true);');
    for (const id of ['h0_0', 'h0_1', 'h2_0']) assert.equal(await r.rejected(id), false, id);
    assert.equal(await r.rejected('h1_0'), true);
    await r.page.evaluate('setAll(false);');
    for (const id of ['h0_0', 'h0_1', 'h1_0', 'h2_0']) assert.equal(await r.rejected(id), true, id);
  } finally {
    await r.close();
  }
});

test('show scrolls a card into the middle, in both looks', async () => {
  const r = await openReview('dark', { width: 500, height: 160 });
  try {
    assert.equal(await r.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(30, 30, 30)');
    await r.page.evaluate('show(1,0);');
    const middle = await r.card('h1_0').evaluate((c) => {
      const box = c.getBoundingClientRect();
      return { scrolled: window.scrollY, centre: box.top + box.height / 2 };
    });
    assert.ok(middle.scrolled > 0);
    assert.ok(Math.abs(middle.centre - 80) < 40, JSON.stringify(middle));
    await r.page.evaluate('show(7,7);');
    await r.page.screenshot({ path: path.join(screenshotDir(), 'review-dark.png'), fullPage: true });
    assert.deepEqual(r.errors, []);
  } finally {
    await r.close();
  }
  const light = await openReview('light', { width: 700, height: 600 });
  try {
    assert.equal(await light.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 255, 255)');
    await light.page.screenshot({ path: path.join(screenshotDir(), 'review-light.png'), fullPage: true });
  } finally {
    await light.close();
  }
});

test('each diff line takes one line of the card, with no empty line after it', async () => {
  const r = await openReview();
  try {
    const geometry = await r.card('h0_0').evaluate((c) => {
      const pre = c.querySelector('pre');
      const lines = [...pre.querySelectorAll('span')].map((s) => s.getBoundingClientRect());
      const style = getComputedStyle(pre);
      return {
        pre: pre.getBoundingClientRect().height,
        padding: parseFloat(style.paddingTop) + parseFloat(style.paddingBottom),
        lines: lines.map((b) => ({ top: b.top, bottom: b.bottom, height: b.height })),
        text: pre.innerText,
      };
    });
    assert.equal(geometry.lines.length, 3);
    const lineHeight = geometry.lines[0].height;
    assert.ok(lineHeight > 10 && lineHeight < 24, JSON.stringify(geometry));
    for (let i = 1; i < geometry.lines.length; i++)
      assert.ok(Math.abs(geometry.lines[i].top - geometry.lines[i - 1].bottom) < 0.5, JSON.stringify(geometry));
    assert.ok(Math.abs(geometry.pre - geometry.padding - 3 * lineHeight) < 1, JSON.stringify(geometry));
    assert.equal(geometry.text.replace(/\n+$/, '').split('\n').length, 3, JSON.stringify(geometry.text));
  } finally {
    await r.close();
  }
});
