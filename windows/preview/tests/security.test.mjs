// The document never runs script in the page and never makes it load anything from outside.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPreview } from './harness.mjs';

const HOSTILE = `# Hostile

<script>window.__pwned = 'script'</script>

<img src="x.png" onerror="window.__pwned = 'onerror'">

<div onclick="window.__pwned = 'onclick'" onmouseover="window.__pwned = 'onmouseover'">hover me</div>

<details open ontoggle="window.__pwned = 'ontoggle'"><summary>s</summary>d</details>

[markdown link](javascript:window.__pwned='md-link') and <a id="raw-js" href="javascript:window.__pwned='raw-link'">raw link</a>
and <a id="raw-vb" href="  JaVaScRiPt:window.__pwned='mixed-case'">mixed case</a>

<svg id="raw-svg" width="50" height="50"><script>window.__pwned = 'svg-script'</script><foreignObject width="50" height="50"><iframe src="https://example.com/frame"></iframe><img src="https://example.com/fo.png"></foreignObject><a href="javascript:window.__pwned='svg-link'"><rect id="svg-rect" width="50" height="50"/></a><image href="https://example.com/svg-image.png" width="10" height="10"/></svg>

\`\`\`svg
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="60" height="60" onload="window.__pwned = 'fence-onload'">
  <script>window.__pwned = 'fence-script'</script>
  <foreignObject width="10" height="10"><div>html</div></foreignObject>
  <defs><circle id="dot" r="4"/><linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient></defs>
  <use href="#dot"/><use xlink:href="https://example.com/sprite.svg#x"/>
  <image href="https://example.com/fence.png" width="10" height="10"/>
  <a href="https://example.com/"><text y="20">link</text></a>
  <rect id="remote-fill" width="20" height="20" fill="url(https://example.com/pattern.svg#p)" style="filter: url('https://example.com/f.svg#f')"/>
  <rect id="local-fill" width="20" height="20" fill="url(#g)"/>
</svg>
\`\`\`

![remote](https://example.com/remote.png) <img src="http://example.com/raw.png">
<img src="diagram.png" srcset="https://example.com/big.png 2x">
<picture><source srcset="https://example.com/source.png"><img src="diagram.png"></picture>

<iframe src="https://example.com/iframe"></iframe>
<object data="https://example.com/object"></object>
<embed src="https://example.com/embed">
<style>body { display: none }</style>
<link rel="stylesheet" href="https://example.com/style.css">
<form action="https://example.com/form"><input name="q"></form>
<base href="https://example.com/">

<div style="background-image: url(https://example.com/background.png); width: 10px; height: 10px"></div>
`;

let browser;
let preview;

before(async () => {
  browser = await launchBrowser();
  preview = await openPreview(browser);
  await preview.render({ text: HOSTILE, noteFolder: 'notes' });
  await new Promise((resolve) => setTimeout(resolve, 500));
});

after(() => browser?.close());

test('no script of the document runs, even when the user interacts', async () => {
  for (const selector of ['div[onclick], div:has-text("hover me")', '#raw-js', '#raw-vb', '#svg-rect', 'text=markdown link']) {
    const target = await preview.page.$(selector);
    if (target) await target.click({ force: true });
  }
  await preview.page.hover('text=hover me');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await preview.page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(preview.errors, []);
});

test('the sanitiser drops dangerous elements, handlers and addresses', async () => {
  const found = await preview.page.evaluate(() => {
    const content = document.getElementById('content');
    const handlers = [...content.querySelectorAll('*')].flatMap((node) =>
      [...node.attributes].filter((a) => a.name.startsWith('on')).map((a) => `${node.localName}[${a.name}]`));
    const javascript = [...content.querySelectorAll('*')].flatMap((node) =>
      [...node.attributes].filter((a) => /^\s*javascript:/i.test(a.value)).map((a) => `${node.localName}[${a.name}]`));
    const tags = ['script', 'iframe', 'object', 'embed', 'style', 'link', 'form', 'base', 'foreignObject']
      .filter((tag) => content.getElementsByTagName(tag).length);
    return { handlers, javascript, tags, body: getComputedStyle(document.body).display };
  });
  assert.deepEqual(found, { handlers: [], javascript: [], tags: [], body: 'block' });
});

test('an svg fence keeps its drawing without scripts, references or links', async () => {
  const fence = await preview.page.evaluate(() => {
    const svg = document.querySelector('#content .svg-block > svg');
    return {
      elements: ['script', 'foreignObject', 'use', 'image', 'a'].filter((tag) => svg.getElementsByTagName(tag).length),
      hrefs: [...svg.querySelectorAll('*')].filter((n) => n.hasAttribute('href') || n.hasAttribute('xlink:href')).length,
      remoteFill: svg.querySelector('#remote-fill').getAttribute('fill'),
      remoteFilter: svg.querySelector('#remote-fill').getAttribute('style'),
      localFill: svg.querySelector('#local-fill').getAttribute('fill'),
      text: svg.querySelector('text')?.textContent,
    };
  });
  assert.deepEqual(fence, { elements: [], hrefs: 0, remoteFill: 'none', remoteFilter: '', localFill: 'url(#g)', text: 'link' });
});

test('nothing is requested from outside the two hosts', async () => {
  const unavailable = await preview.page.$$eval('#content .image-unavailable', (n) => n.length);
  assert.equal(unavailable, 2);
  const remoteSources = await preview.page.$$eval('#content img, #content source',
    (n) => n.map((i) => `${i.getAttribute('src')} ${i.getAttribute('srcset')}`).filter((s) => s.includes('example.com')));
  assert.deepEqual(remoteSources, []);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(preview.outside, []);
  // CSS backgrounds and raw SVG images are removed before they can load; the policy refuses the
  // handlers and base of the sanitiser's own parse.
  const violations = [...new Set(await preview.violations())].sort();
  assert.deepEqual(violations.filter((v) => v.startsWith('img-src')), []);
  assert.deepEqual(violations.filter((v) => !/^(img-src|base-uri|script-src-attr) /.test(v)), []);
});
