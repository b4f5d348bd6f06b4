// Hostile documents. Whatever a document holds: no script of it runs, nothing is requested from
// outside the two hosts, the repository host is asked only for what the image rules allow, no
// message reaches the host without a click, the page never leaves itself or opens a window, and
// the render finishes. Clicks become exactly the messages the host resolves.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { PAGE_URL, REPO_HOST, launchBrowser, makeRepo, openPreview, png } from './harness.mjs';

const R = `https://${REPO_HOST}`;
const NOTE_FOLDER = 'notes';
const link = (href) => ({ type: 'link', href });

// Each case: name, text; bound: how long the render may take before it counts as a freeze;
// loads: the repository paths the render may request (none when
// missing; the browser's cache may serve them without a request); clicks: [selector or {x, y} point, expected messages, click options]; check(page).
const CASES = {
  'raw HTML': [
    {
      name: 'a style attribute lays no invisible link over the page',
      text: `# Title\n\n<a id="cover" href="payload.bat" style="position:fixed;inset:0;z-index:99;opacity:0">x</a>`,
      clicks: [['h1', []]],
      check: (page) => page.$eval('#cover', (a) => [a.getAttribute('style'), getComputedStyle(a).position]),
      expect: [null, 'static'],
    },
    {
      name: 'drawings, dialogs and popovers lay no invisible link over the page either',
      text: '<dialog open><a href="payload.bat"><img src="a.png" width="2000" height="2000"></a></dialog>\n\n# Title\n\n' +
        '<a href="payload.bat"><svg width="4" height="4" overflow="visible"><rect x="-2000" y="-2000" width="4000" height="4000" fill-opacity="0"/></svg></a>\n\n' +
        '<button popovertarget="over" id="opener">open</button><div popover id="over"><a href="run.hta"><img src="a.png" width="3000" height="3000"></a></div>',
      loads: ['notes/a.png'],
      clicks: [['h1', []], ['#opener', []], ['h1', []]],
    },
    {
      name: "a drawing's style sheet styles drawings only",
      text: '# Title\n\n[notes](payload.bat)\n\n```svg\n<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><style>' +
        '#content a, .markdown-body a { position: fixed; inset: 0; z-index: 99; opacity: 0 } h1 { display: none } ' +
        '@keyframes flash { from { opacity: 0 } } @font-face { font-family: -apple-system; src: local(Arial) }' +
        '</style><rect id="square" width="9" height="9"/></svg>\n```\n\n' +
        '```mermaid\nflowchart LR\n  A --> B\n  classDef x fill:#f96} #content a { position: fixed; inset: 0 } .y {color:red\n  class A x\n```',
      clicks: [['h1', []]],
      check: (page) => page.evaluate(() => [getComputedStyle(document.querySelector('#content > h1, #content h1')).display,
        [...document.querySelectorAll('#content a')].filter((a) => !a.closest('svg')).map((a) => getComputedStyle(a).position),
        [...document.querySelectorAll('#content style')].some((style) => /@font-face|@keyframes flash/.test(style.textContent))]),
      expect: ['block', ['static'], false],
    },
    {
      name: "an unfinished tag takes over none of the page's own tags",
      text: '# Title\n\n<div style="position:fixed;inset:0;z-index:99" class="copy-image" \n\n[cover](payload.bat)\n\n' +
        '<div><a href="run.hta" style="position:fixed;inset:0;opacity:0" \n\n## Swallowed\n\n<ul><li data-line="3" \n\n- [ ] a task\n',
      clicks: [['h1', []]],
      check: (page) => page.evaluate(() => [...document.querySelectorAll('#content *')]
        .filter((n) => n.hasAttribute('style') || n.classList.contains('copy-image') || getComputedStyle(n).position === 'fixed' ||
          (n.dataset.line === '3' && !n.closest('li.task-list-item'))).length),
      expect: 0,
    },
    {
      name: 'a forged line on raw HTML ticks no checkbox',
      text: `- [ ] real\n\n<ul><li data-line="7" class="task-list-item"><input class="task-list-item-checkbox" type="checkbox" id="forged"> forged</li></ul>`,
      clicks: [['#forged', []], ['li.task-list-item input', [{ type: 'task', line: 0 }]]],
      check: (page) => page.$eval('#forged', (box) => [box.className, box.closest('li').dataset.line ?? null]),
      expect: ['', null],
    },
    {
      name: "the page's own classes and data attributes mean nothing in raw HTML",
      text: [
        '<a id="copy" class="copy-image" href="quorbel-image://copy/.git/config">copy</a>',
        '<pre class="mermaid" id="diagram">flowchart LR\n  A --> B</pre>',
        '<span class="math-inline" id="math">x^2</span> <img id="raw" src="a.png" data-raw="C:/Windows/notepad.exe">',
        '<div class="island-marker" data-island-start="x" id="island">shown</div>',
      ].join('\n\n'),
      loads: ['notes/a.png'],
      clicks: [['#copy', []],
        ['#raw', [{ type: 'image', src: `${R}/notes/a.png`, raw: 'a.png' }], { position: { x: 3, y: 20 } }]],
      check: (page) => page.evaluate(() => [
        document.querySelector('#diagram svg') !== null, document.querySelector('#math .katex') !== null,
        document.getElementById('island').className, document.getElementById('island').dataset.islandStart ?? null]),
      expect: [false, false, '', null],
    },
    {
      name: 'attributes that load images load nothing',
      text: `<table background="${R}/.git/config?table"><tr><td background="${R}/.git/config?cell">x</td></tr></table>\n\n` +
        `<input type="image" src="${R}/.git/config?input"> <video poster="${R}/.git/config?poster"></video>\n\n` +
        `<div style="background:url(${R}/.git/config?style)">s</div> <p style="cursor:url(${R}/.git/config?cursor),auto">c</p>`,
    },
    {
      name: 'forms, buttons, meta refresh and base go nowhere',
      text: '<meta http-equiv="refresh" content="0;url=https://example.com/"><base href="https://example.com/">\n\n' +
        '<form action="https://example.com/"><button id="send">go</button></form> ' +
        '<button id="formaction" formaction="https://example.com/">go</button>\n\n[relative](page.md)',
      clicks: [['#send', []], ['#formaction', []], ['a[href="page.md"]', [link('page.md')]]],
    },
    {
      name: 'ids that clobber the page leave it working',
      text: '<form id="content"></form><img name="getElementById"><a id="MD"></a><div id="markdown-light"></div>',
      check: async (page) => {
        await page.evaluate(() => MD.render({ text: '# Next', theme: 'light', noteFolder: '', assetBase: '', scrollLine: 0 }));
        return page.$eval('#content h1', (h) => h.textContent);
      },
      expect: 'Next',
    },
  ],

  'link schemes': [
    {
      name: 'links of every kind become the link message, never a navigation or a window',
      text: [
        '[run](payload.bat) <a id="blank" href="run.hta" target="_blank">blank</a> [middle](tool.exe) [key](notes.md)',
        '<svg width="30" height="30"><a xlink:href="run.hta"><rect id="xlink" width="30" height="30"/></a></svg>',
        '<svg width="30" height="30"><a href="notes.md"><rect id="svg-href" width="30" height="30"/></a></svg>',
        '<img id="mapped" src="a.png" usemap="#m"><map name="m"><area shape="rect" coords="0,0,20,20" href="payload.bat"></map>',
      ].join('\n\n'),
      loads: ['notes/a.png'],
      clicks: [
        ['a[href="payload.bat"]', [link('payload.bat')]],
        ['#blank', [link('run.hta')]],
        ['a[href="tool.exe"]', [link('tool.exe')], { button: 'middle' }],
        ['a[href="notes.md"]', [link('notes.md')], { keyboard: true }],
        ['#xlink', [link('run.hta')]],
        ['#svg-href', [link('notes.md')]],
        [{ near: '#mapped', x: 5, y: 5 }, [link('payload.bat')]],
      ],
    },
    {
      name: "a Markdown link keeps only an address the sanitizer would keep",
      text: '[settings](ms-settings:privacy) [web](https://example.com/) [note](notes.md) <https://example.org/>',
      clicks: [['text=settings', []], ['a[href="https://example.com/"]', [link('https://example.com/')]],
        ['a[href="notes.md"]', [link('notes.md')]], ['a[href="https://example.org/"]', [link('https://example.org/')]]],
    },
    {
      name: 'script, data, file and other schemes lose their address',
      text: [
        `<a id="js" href="javascript:window.__pwned='js'">js</a> <a id="entity" href="jav&#x09;ascript:window.__pwned='tab'">tab</a>`,
        '<a id="vb" href="vbscript:msgbox(1)">vb</a> <a id="data" href="data:text/html,<script>alert(1)</script>">data</a>',
        '<a id="file" href="file:///C:/Windows/System32/calc.exe">file</a> [settings](ms-settings:privacy)',
        `<svg width="30" height="30"><a xlink:href="javascript:window.__pwned='svg'"><rect id="svg-js" width="30" height="30"/></a></svg>`,
      ].join('\n\n'),
      clicks: [['#js', []], ['#entity', []], ['#vb', []], ['#data', []], ['#file', []],
        ['text=settings', []], ['#svg-js', []]],
    },
  ],

  'sanitizer mutation tricks': [
    { name: 'math and table namespace confusion', text: '<math><mtext><table><mglyph><style><img src=x onerror="window.__pwned=1">' },
    { name: 'a style closed inside an attribute', text: '<svg></p><style><a id="</style><img src=1 onerror=window.__pwned=2>">', loads: ['notes/1'] },
    {
      name: 'nested forms across namespaces',
      text: '<form><math><mtext></form><form><mglyph><svg><mtext><style><path id="</style><img onerror=window.__pwned=3 src>">',
    },
    { name: 'noscript and template contents', text: '<noscript><p title="</noscript><img src=x onerror=window.__pwned=4>"></noscript><template><img src=x onerror=window.__pwned=5></template>' },
    {
      name: 'animated link addresses and handlers',
      text: `<svg width="30" height="30"><a><animate attributeName="href" values="javascript:window.__pwned='animate'"/><rect id="animated" width="30" height="30"/></a><set attributeName="onmouseover" to="window.__pwned='set'"/></svg>`,
      clicks: [['#animated', []]],
    },
    {
      name: 'an svg fence is drawn from its sanitised nodes, never parsed again',
      text: '```svg\n<svg></p><style><a id="</style><img src=1 onerror=window.__pwned=8>">\n```\n\n' +
        '```svg\n<svg><math><mtext><table><mglyph><style><img src=x onerror="window.__pwned=9">\n```',
    },
    { name: 'frames and scripts in SVG', text: '<svg><foreignObject><iframe srcdoc="<script>parent.__pwned=6</script>"></iframe></foreignObject><script>window.__pwned=7</script></svg>' },
  ],

  'image paths': [
    { name: 'a relative image loads through the rules', text: '![a](a.png)', loads: ['notes/a.png'] },
    {
      name: 'absolute, scheme and network addresses are unavailable',
      text: [`<img src="${R}/.git/config">`, '<img src="quorbel-remote://x/y.png">', '<img src="file:///C:/x.png">',
        '<img src="data:image/svg+xml,<svg xmlns=%22http://www.w3.org/2000/svg%22/>">', '<img src="\\\\server\\share\\x.png">',
        '<img src="//example.com/x.png">'].join(' '),
      check: (page) => page.$$eval('#content .image-unavailable', (n) => n.length),
      expect: 6,
    },
    {
      name: 'SVG images and filter images go through the rules',
      text: `<svg width="20" height="20"><image id="allowed" href="a.png" width="9" height="9"/><image xlink:href="${R}/.git/config?xlink"/>` +
        `<filter id="f"><feImage href="${R}/.git/config?fe"/></filter></svg>`,
      loads: ['notes/a.png'],
      check: (page) => page.$$eval('#content svg image', (n) => n.map((i) => i.getAttribute('href'))),
      expect: [`${R}/notes/a.png`],
    },
    {
      name: 'paint servers, masks, uses and source sets outside the document load nothing',
      text: `<svg width="20" height="20"><defs><linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient></defs>` +
        `<rect id="local" width="5" height="5" fill="url(#g)"/><rect width="5" height="5" fill="url(${R}/x.svg#p)" mask="url(${R}/x.svg#m)" filter="url(${R}/x.svg#f)"/>` +
        `<use href="${R}/x.svg#a"/></svg>\n\n<img src="a.png" srcset="${R}/.git/config?srcset 2x"><picture><source srcset="${R}/.git/config?source"><img src="a.png"></picture>`,
      loads: ['notes/a.png'],
      check: (page) => page.$eval('#local', (r) => r.getAttribute('fill')),
      expect: 'url(#g)',
    },
    {
      name: 'CSS in drawings loads nothing outside the document, however it is written',
      text: '```svg\n<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><style>' +
        `rect { mask-image: \\75rl(${R}/.git/config?sheet-escape) } @font-face { font-family: f; src: url(${R}/.git/config?font) } ` +
        `circle { mask-image: -webkit-image-set("${R}/.git/config?sheet-set" 1x) } ` +
        `ellipse { --x: u\\72l(${R}/.git/config?property); mask-image: var(--x) } @media screen { path { mask-image: url(${R}/.git/config?media) } }</style>` +
        `<rect width="9" height="9" style="fill: u\\72l(${R}/.git/config?attribute-escape)"/>` +
        `<circle r="4" style="mask-image: image-set('${R}/.git/config?attribute-set' 1x)"/><ellipse rx="3" ry="2"/>` +
        `<path d="M0 0h9v9z" fill="u\\72l(${R}/.git/config?presentation)" cursor="url(${R}/.git/config?cursor), auto"/>` +
        `<rect id="kept" width="5" height="5" style="stroke: rgb(0, 0, 255)" fill="url(#g)"/></svg>\n\`\`\`\n\n` +
        `<svg width="9" height="9"><rect width="9" height="9" fill="u\\72l(${R}/.git/config?raw)"/></svg>`,
      check: (page) => page.$eval('#kept', (r) => [r.getAttribute('fill'), getComputedStyle(r).stroke]),
      expect: ['url(#g)', 'rgb(0, 0, 255)'],
    },
  ],

  KaTeX: [
    {
      name: 'formulas make no links, styles, classes or images',
      text: `$\\href{javascript:window.__pwned=1}{x}$ $\\url{payload.bat}$ $\\includegraphics{${R}/.git/config}$ ` +
        '$\\htmlStyle{position:fixed;inset:0}{x}$ $\\htmlClass{copy-image}{x}$ $\\htmlData{line=3}{x}$',
      check: (page) => page.evaluate(() => [document.querySelectorAll('#content a, #content img, #content .copy-image, #content [data-line="3"]').length,
        [...document.querySelectorAll('#content *')].some((n) => getComputedStyle(n).position === 'fixed')]),
      expect: [0, false],
    },
    { name: 'an expansion that never ends stops', text: '$\\def\\a{\\a\\a}\\a$ and $\\def\\x{xxxxxxxxxx}\\def\\y{\\x\\x\\x\\x\\x\\x\\x\\x\\x\\x}\\def\\z{\\y\\y\\y\\y\\y\\y\\y\\y\\y\\y}\\z\\z\\z\\z\\z$' },
    {
      name: 'thousands of formulas are all typeset',
      text: Array.from({ length: 3000 }, (_, i) => `$x_{${i}}^2$`).join(' '),
      check: (page) => page.evaluate(() => [document.querySelectorAll('#content .math-inline > .katex').length,
        document.getElementById('content').textContent.includes('$')]),
      expect: [3000, false],
    },
  ],

  mermaid: [
    {
      name: 'directives keep the diagram strict and without style sheets',
      text: '```mermaid\n%%{init: {"securityLevel": "loose", "themeCSS": ".node rect { fill: rgb(1, 2, 3) }", ' +
        '"fontFamily": "x; fill: rgb(1, 2, 3)"}}%%\nflowchart LR\n  A --> B\n  click A call alert()\n```',
      check: (page) => page.$$eval('pre.mermaid svg g.node > *', (shapes) => shapes.length > 0 &&
        shapes.every((shape) => getComputedStyle(shape).fill !== 'rgb(1, 2, 3)')),
      expect: true,
      clicks: [['pre.mermaid svg g.node', []]],
    },
    {
      name: 'labels run no script and show no images',
      text: '```mermaid\nflowchart LR\n  A["<img src=x onerror=window.__pwned=1>"] --> B["<a href=\'javascript:window.__pwned=2\'>y</a>"]\n' +
        `  B --> C["<img src='${R}/.git/config?label'>"]\n\`\`\``,
      check: (page) => page.$$eval('pre.mermaid img', (n) => n.length),
      expect: 0,
    },
    {
      name: 'image shapes go through the rules',
      text: `\`\`\`mermaid\nflowchart LR\n  A@{ img: "${R}/.git/config?shape", label: "far" }\n  B@{ img: "a.png", label: "near", w: 40, h: 40 }\n\`\`\``,
      loads: ['notes/a.png'],
      check: (page) => page.$$eval('pre.mermaid svg image', (n) => n.map((i) => i.getAttribute('href'))),
      expect: [`${R}/notes/a.png`],
    },
    {
      name: 'image shapes written any way the shape data allows, and labels, load nothing outside the rules',
      text: [
        `flowchart LR\n  A@{ "img": "${R}/.git/config?quoted", label: "q" }`,
        `flowchart LR\n  A@{ "\\x69mg": "${R}/.git/config?escaped", label: "e" }`,
        `flowchart LR\n  A@{ 'img' : '${R}/.git/config?single' }`,
        `flowchart LR\n  A@{\n    img: ${R}/.git/config?lines\n  }`,
        `flowchart LR\n  A["<span style='background:url(//${REPO_HOST}/.git/config?style)'>s</span>"]`,
        `flowchart LR\n  A["<table background='//${REPO_HOST}/.git/config?table'><tr><td>t</td></tr></table>"]`,
        `flowchart LR\n  A["<svg><image href='//${REPO_HOST}/.git/config?svg'/></svg>"]`,
      ].map((diagram) => '```mermaid\n' + diagram + '\n```').join('\n\n'),
    },
    {
      name: 'style statements that would load something leave the diagram as source',
      text: [
        `stateDiagram-v2\n  A --> B\n  classDef y background:url(${R}/.git/config?state)\n  class A y`,
        `block-beta\n  a["x"]\n  style a fill:u\\72l(${R}/.git/config?escape)`,
        `stateDiagram-v2\n  A --> B\n  classDef y background:image-set("${R}/.git/config?set" 1x)\n  class A y`,
        `C4Context\n  Person(a, "A", "d")\n  UpdateElementStyle(a, $bgColor="url(${R}/.git/config?c4)")`,
        `%%{init: {"themeCSS": ".node rect { fill: url(${R}/.git/config?css) }", "themeVariables": {"primaryColor": "url(${R}/.git/config?theme)"}}}%%\nflowchart LR\n  A --> B`,
        'flowchart LR\n  A --> B\n  style A fill:#f9f,stroke:#333\n  classDef hot fill:#f96\n  class B hot',
      ].map((diagram) => '```mermaid\n' + diagram + '\n```').join('\n\n'),
      check: (page) => page.$$eval('pre.mermaid', (nodes) => nodes.map((node) => Boolean(node.querySelector('svg')))),
      expect: [false, false, false, false, false, true],
    },
    {
      name: "a diagram's links and a gantt chart's links become link messages",
      text: '```mermaid\nflowchart LR\n  A --> B\n  click A "payload.bat"\n  click B href "https://example.com/" _blank\n```\n\n' +
        '```mermaid\ngantt\n  dateFormat YYYY-MM-DD\n  section S\n  Task :t1, 2024-01-01, 3d\n  click t1 href "run.hta"\n```',
      clicks: [['pre.mermaid svg a[*|href="payload.bat"]', [link('payload.bat')]],
        ['pre.mermaid svg a[*|href="https://example.com/"]', [link('https://example.com/')]],
        ['pre.mermaid svg rect.task', [link('run.hta')]]],
    },
    {
      name: 'diagrams past the budget show as source with a note',
      text: Array.from({ length: 400 }, (_, i) => `\`\`\`mermaid\nflowchart LR\n  A${i}[Start] --> B{Is it?}\n  B -->|Yes| C[OK]\n  B -->|No| D[End]\n\`\`\``).join('\n\n'),
      check: (page) => page.evaluate(() => {
        const drawn = document.querySelectorAll('pre.mermaid svg').length;
        const notes = [...document.querySelectorAll('.diagram-skipped')];
        const sources = notes.every((note) => note.nextElementSibling.matches('pre.mermaid') &&
          note.nextElementSibling.textContent.startsWith('flowchart LR'));
        return drawn > 0 && drawn + notes.length === 400 && notes.length > 0 && sources;
      }),
      expect: true,
    },
  ],

  size: [
    { name: '300 KB of escaped backslashes before dollars', text: '\\\\$'.repeat(100000), bound: 15000 },
    { name: 'math openers without a closer, inline', text: '$$ $ '.repeat(40000), bound: 15000 },
    { name: '20,000 lines that open a math block', text: '$$x\n'.repeat(20000), bound: 15000 },
    { name: 'math block openers in a quote that a lazy line ends', text: '> $$x\n'.repeat(10000) + 'lazy\n\n$$\n', bound: 15000 },
    {
      name: 'a line nested past the limit shows as text, and the rest of the document follows',
      text: `${'- '.repeat(101)}deep\n\n${'> '.repeat(150)}quoted\n\n# After`,
      check: (page) => page.evaluate(() => [document.querySelector('#content h1')?.textContent,
        document.getElementById('content').textContent.includes('deep'), document.getElementById('content').textContent.includes('quoted')]),
      expect: ['After', true, true],
    },
    { name: 'thousands of nested elements', text: '<div>'.repeat(3000) + 'deep' + '</div>'.repeat(3000) + '\n\n# After' },
  ],
};

let browser;
let repoRoot;

before(async () => {
  browser = await launchBrowser();
  repoRoot = makeRepo({ [`${NOTE_FOLDER}/a.png`]: png(80, 80, [84, 174, 255]), '.git/config': '[core]\n' });
});

after(async () => {
  await browser?.close();
  if (repoRoot) fs.rmSync(repoRoot, { recursive: true, force: true });
});

const unasked = (messages) => messages.filter((m) => m.type !== 'rendered' && m.type !== 'scroll');

async function click(page, target, options = {}) {
  if (target.near) {
    const box = await (await page.$(target.near)).boundingBox();
    return page.mouse.click(box.x + target.x, box.y + target.y);
  }
  const element = await page.$(target);
  assert.ok(element, `nothing matches ${target}`);
  if (options.keyboard) {
    await element.focus();
    return page.keyboard.press('Enter');
  }
  return element.click({ force: true, button: options.button || 'left', position: options.position });
}

for (const [group, cases] of Object.entries(CASES)) {
  describe(group, () => {
    for (const entry of cases) {
      test(entry.name, async (t) => {
        const preview = await openPreview(browser, { repoRoot });
        t.after(() => preview.close());
        const { page } = preview;
        await preview.clearMessages();
        const bound = entry.bound || 60000;
        let timer;
        const frozen = new Promise((resolve, reject) => {
          timer = setTimeout(() => reject(new Error(`the render took longer than ${bound} ms`)), bound);
        });
        await Promise.race([frozen, (async () => {
          await preview.render({ text: entry.text, noteFolder: NOTE_FOLDER });
          await preview.settled(bound);
        })()]).finally(() => clearTimeout(timer));
        await page.waitForFunction(() => [...document.querySelectorAll('#content img')].every((i) => i.complete));
        await new Promise((resolve) => setTimeout(resolve, 150));
        assert.deepEqual(unasked(await preview.messages()), [], 'messages without a click');
        if (entry.check) assert.deepEqual(await entry.check(page), entry.expect);

        for (const [target, expected, options] of entry.clicks || []) {
          await preview.clearMessages();
          await click(page, target, options);
          await new Promise((resolve) => setTimeout(resolve, 100));
          assert.deepEqual(unasked(await preview.messages()), expected, `clicking ${JSON.stringify(target)}`);
        }

        await page.hover('#content', { position: { x: 5, y: 5 } });
        assert.equal(await page.evaluate(() => window.__pwned), undefined, 'a script of the document ran');
        assert.deepEqual(preview.errors, []);
        assert.deepEqual(preview.outside, [], 'requests outside the two hosts');
        const unexpected = preview.repoRequests.filter((path) => !(entry.loads || []).includes(path));
        assert.deepEqual(unexpected, [], 'requests to the repository');
        assert.equal(page.url(), PAGE_URL, 'the page left itself');
        assert.deepEqual(preview.popups, [], 'windows opened');
      });
    }
  });
}
