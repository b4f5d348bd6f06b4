// How long the page takes to render documents that used to freeze it, against markdown-it's own
// render of the same text in the same page and run. One line per document:
//   markdown-it: markdown-it (HTML and links on) renders the text and its HTML is put into the
//         page's article and laid out: what any page must do to show markdown-it's render (the
//         string alone in brackets)
//   text: from the call of MD.render until all of the document's text is in the page and laid
//         out (its promise settled, then a forced layout); ratio = text / markdown-it
//   drawn: until the formulas are typeset and the diagrams drawn (#content loses aria-busy)
//   longest block: the longest gap between two animation frames from the call until drawn,
//         that is the longest the page could neither paint nor answer
// Each figure is the median of three to nine rounds; a round measures markdown-it, then the page.
// Run after `node build.mjs`: node tests/bench.mjs
import { launchBrowser, openPreview } from './harness.mjs';

const GOAL = 3;

const flowchart = (i) => `\`\`\`mermaid\nflowchart LR\n  A${i}[Start] --> B{Is it?}\n  B -->|Yes| C[OK]\n  C --> D[Rethink]\n  D --> B\n  B ---->|No| E[End]\n\`\`\`\n`;
const section = (i) => `## Part ${i}\n\nSome *text* with a [link](notes/${i}.md) and \`code\`.\n\n- [ ] a task\n- an item\n\n` +
  `| a | b |\n|---|---|\n| ${i} | x |\n\n\`\`\`js\nconst x = ${i};\n\`\`\`\n\n`;

const DOCUMENTS = [
  ['300 KB of \\\\$', '\\\\$'.repeat(100000)],
  ['20,000 lines of $$x', '$$x\n'.repeat(20000)],
  ['100,000 lines of $$x', '$$x\n'.repeat(100000)],
  ['40,000 of "$$ $ "', '$$ $ '.repeat(40000)],
  ['10,000 quoted $$x lines, a lazy line', '> $$x\n'.repeat(10000) + 'lazy\n\n$$\n'],
  ['101 list markers', `${'- '.repeat(101)}deep\n\n# After\n`],
  ['60 flowcharts', Array.from({ length: 60 }, (_, i) => flowchart(i)).join('\n')],
  ['2,000 ordinary sections (20,000 lines)', Array.from({ length: 2000 }, (_, i) => section(i)).join('')],
];

const ROUNDS = 3;
const median = (runs) => [...runs].sort((a, b) => a - b)[runs.length >> 1];

// One round for one document: markdown-it's render shown, then the page's.
function round(source) {
  return preview.page.evaluate(async (text) => {
    const content = document.getElementById('content');
    const request = (body) => ({ text: body, theme: 'light', noteFolder: '', assetBase: 'https://quorbel-repo.local/', scrollLine: 0, showFrontMatter: true });
    const idle = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const plain = window.markdownit({ html: true, linkify: true });
    await MD.render(request(''));
    await idle();
    let start = performance.now();
    const html = plain.render(text);
    const string = performance.now() - start;
    content.innerHTML = html;
    void content.offsetHeight;
    const own = performance.now() - start;
    await MD.render(request(''));
    await idle();
    let longest = 0;
    let watching = true;
    let last = performance.now();
    const frame = (now) => {
      longest = Math.max(longest, now - last);
      last = now;
      if (watching) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    start = performance.now();
    await MD.render(request(text));
    void content.offsetHeight;
    const shown = performance.now() - start;
    while (content.hasAttribute('aria-busy')) await new Promise((resolve) => setTimeout(resolve, 5));
    const drawn = performance.now() - start;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    watching = false;
    longest = Math.max(longest, performance.now() - last);
    return { own, string, shown, drawn, longest, diagrams: content.querySelectorAll('pre.mermaid').length,
      drawnDiagrams: content.querySelectorAll('pre.mermaid svg').length };
  }, source);
}

const browser = await launchBrowser();
const preview = await openPreview(browser);
let met = 0;
for (const [name, text] of DOCUMENTS) {
  // At least three rounds; a document that renders quickly gets more, its times being small.
  const rounds = [];
  const start = Date.now();
  do rounds.push(await round(text));
  while (rounds.length < ROUNDS || (rounds.length < 3 * ROUNDS && Date.now() - start < 5000));
  const of = (key) => median(rounds.map((r) => r[key]));
  const ratio = of('shown') / of('own');
  if (ratio <= GOAL) met++;
  const drawnDiagrams = of('drawnDiagrams');
  const diagrams = rounds[0].diagrams
    ? `; ${drawnDiagrams} of ${rounds[0].diagrams} diagrams drawn, ${((of('drawn') - of('shown')) / Math.max(1, drawnDiagrams)).toFixed(0)} ms each` : '';
  console.log(`${name}: markdown-it ${of('own').toFixed(1)} ms (its string ${of('string').toFixed(1)} ms), ` +
    `text ${of('shown').toFixed(1)} ms, ratio ${ratio.toFixed(2)} (${(of('shown') / of('string')).toFixed(1)} to the string)` +
    `${ratio <= GOAL ? '' : ' (over the goal)'}; ` +
    `drawn after ${of('drawn').toFixed(0)} ms${diagrams}; longest block ${of('longest').toFixed(0)} ms`);
}
console.log(`${met} of ${DOCUMENTS.length} documents within ${GOAL}x markdown-it's render (medians of ${ROUNDS} to ${3 * ROUNDS} rounds)`);
await browser.close();
