// How long the page takes to render documents that used to freeze it, against markdown-it's own
// render of the same text in the same page and run. Prints one line per document:
//   ratio = the page's render (until its text and formulas are shown) / markdown-it's render
// and the longest time the page was blocked, and for diagrams the time until they were drawn.
// Run after `node build.mjs`: node tests/bench.mjs
import { launchBrowser, openPreview } from './harness.mjs';

const flowchart = (i) => `\`\`\`mermaid\nflowchart LR\n  A${i}[Start] --> B{Is it?}\n  B -->|Yes| C[OK]\n  C --> D[Rethink]\n  D --> B\n  B ---->|No| E[End]\n\`\`\`\n`;

const DOCUMENTS = [
  ['300 KB of \\\\$', '\\\\$'.repeat(100000)],
  ['20,000 lines of $$x', '$$x\n'.repeat(20000)],
  ['100,000 lines of $$x', '$$x\n'.repeat(100000)],
  ['40,000 of "$$ $ "', '$$ $ '.repeat(40000)],
  ['10,000 quoted $$x lines, a lazy line', '> $$x\n'.repeat(10000) + 'lazy\n\n$$\n'],
  ['101 list markers', `${'- '.repeat(101)}deep\n\n# After\n`],
  ['60 flowcharts', Array.from({ length: 60 }, (_, i) => flowchart(i)).join('\n')],
];

const browser = await launchBrowser();
const preview = await openPreview(browser);
for (const [name, text] of DOCUMENTS) {
  const result = await preview.page.evaluate(async (source) => {
    const plain = window.markdownit({ html: true, linkify: true });
    const median = (runs) => runs.sort((a, b) => a - b)[runs.length >> 1];
    const own = [];
    for (let i = 0; i < 3; i++) {
      const start = performance.now();
      plain.render(source);
      own.push(performance.now() - start);
    }
    let longest = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
    });
    observer.observe({ type: 'longtask' });
    const content = document.getElementById('content');
    const start = performance.now();
    MD.render({ text: source, theme: 'light', noteFolder: '', assetBase: 'https://quorbel-repo.local/', scrollLine: 0, showFrontMatter: true });
    const returned = performance.now() - start;
    let shown = null;
    while (content.hasAttribute('aria-busy')) {
      if (shown === null && !content.querySelector('span.math-inline:not(:has(.katex, .katex-error))')) shown = performance.now() - start;
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    const finished = performance.now() - start;
    await new Promise((resolve) => setTimeout(resolve, 50));
    observer.disconnect();
    const diagrams = content.querySelectorAll('pre.mermaid').length;
    return { own: median(own), returned, shown: shown ?? finished, finished, longest, diagrams,
      drawn: content.querySelectorAll('pre.mermaid svg').length };
  }, text);
  const diagrams = result.diagrams ? `; ${result.drawn} of ${result.diagrams} diagrams drawn after ${result.finished.toFixed(0)} ms` : '';
  console.log(`${name}: markdown-it ${result.own.toFixed(1)} ms, page ${result.shown.toFixed(1)} ms, ratio ${(result.shown / result.own).toFixed(2)}; ` +
    `longest block ${result.longest.toFixed(0)} ms${diagrams}`);
}
await browser.close();
