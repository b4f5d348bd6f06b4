// Renders the document the host sends and tells the host about clicks and scrolling.
'use strict';

(() => {
  const state = { assetBase: '', noteFolder: '', scrollLine: 0, renderId: 0 };
  const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
  const escape = (text) => text.replace(/[&<>"]/g, (c) => ENTITIES[c]);

  const FORBIDDEN = ['style', 'link', 'iframe', 'object', 'embed', 'form', 'base', 'script', 'foreignObject'];
  const SVG_FENCE = {
    USE_PROFILES: { svg: true, svgFilters: true },
    FORBID_TAGS: ['script', 'foreignObject', 'use', 'image', 'a'],
    FORBID_ATTR: ['href', 'xlink:href'],
    RETURN_DOM_FRAGMENT: true,
  };
  const CALLOUTS = { note: 'Note', tip: 'Tip', important: 'Important', warning: 'Warning', caution: 'Caution' };
  const CALLOUT_ICONS = {
    note: '<circle cx="8" cy="8" r="6.25" fill="none" stroke="currentColor" stroke-width="1.5"/><rect x="7.25" y="7" width="1.5" height="4.5"/><circle cx="8" cy="4.9" r="0.95"/>',
    tip: '<path d="M8 1.5a4.5 4.5 0 0 0-2.6 8.2c.4.3.6.8.6 1.3v.5h4V11c0-.5.2-1 .6-1.3A4.5 4.5 0 0 0 8 1.5Z" fill="none" stroke="currentColor" stroke-width="1.5"/><rect x="6" y="13" width="4" height="1.5"/>',
    important: '<path d="M2 2.5h12v8.5H8l-3.5 3v-3H2Z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/><rect x="7.25" y="4.25" width="1.5" height="3.5"/><circle cx="8" cy="9.2" r="0.9"/>',
    warning: '<path d="M8 1.75 15 14H1Z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/><rect x="7.25" y="6" width="1.5" height="4"/><circle cx="8" cy="11.9" r="0.9"/>',
    caution: '<path d="M5.2 1.5h5.6l3.7 3.7v5.6l-3.7 3.7H5.2l-3.7-3.7V5.2Z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/><rect x="7.25" y="4.5" width="1.5" height="4.5"/><circle cx="8" cy="11" r="0.9"/>',
  };

  function post(message) {
    const webview = window.chrome && window.chrome.webview;
    if (webview) webview.postMessage(message);
  }

  function mathBlock(block, startLine, endLine, silent) {
    if (block.sCount[startLine] - block.blkIndent >= 4) return false;
    const lineText = (line) => block.src.slice(block.bMarks[line] + block.tShift[line], block.eMarks[line]);
    const first = lineText(startLine);
    if (!first.startsWith('$$')) return false;
    const rest = first.slice(2).trimEnd();
    let content = null;
    let last = startLine;
    if (rest.endsWith('$$')) {
      content = rest.slice(0, -2);
    } else if (rest.includes('$$')) {
      return false;
    } else {
      const body = [rest];
      for (let line = startLine + 1; line < endLine && block.sCount[line] >= block.blkIndent; line++) {
        const text = lineText(line).trimEnd();
        if (text.endsWith('$$')) {
          body.push(text.slice(0, -2));
          content = body.join('\n');
          last = line;
          break;
        }
        body.push(text);
      }
    }
    if (content === null) return false;
    if (silent) return true;
    const token = block.push('math_block', 'div', 0);
    token.block = true;
    token.content = content.trim();
    token.map = [startLine, last + 1];
    block.line = last + 1;
    return true;
  }

  function mathInline(inline, silent) {
    const src = inline.src;
    if (src.charCodeAt(inline.pos) !== 0x24) return false;
    const display = src.charCodeAt(inline.pos + 1) === 0x24;
    const marker = display ? '$$' : '$';
    const start = inline.pos + marker.length;
    let end = src.indexOf(marker, start);
    while (end > 0 && src.charCodeAt(end - 1) === 0x5c) end = src.indexOf(marker, end + 1);
    if (end < 0 || end === start || end + marker.length > inline.posMax) return false;
    const content = src.slice(start, end);
    // "$5 and $6" is money, not math.
    if (!display && (/^\s|\s$/.test(content) || /\d/.test(src.charAt(end + 1)))) return false;
    if (!silent) {
      const token = inline.push(display ? 'math_display' : 'math_inline', 'span', 0);
      token.content = content;
    }
    inline.pos = end + marker.length;
    return true;
  }

  function sanitizeSvg(source) {
    const fragment = DOMPurify.sanitize(source, SVG_FENCE);
    const localOnly = (text) => text.replace(/url\(([^)]*)\)/gi, (all, target) =>
      /^\s*(['"]?)#[^'"()\s]*\1\s*$/.test(target) ? all : 'none');
    for (const element of fragment.querySelectorAll('*')) {
      for (const attribute of [...element.attributes]) {
        if (/url\(/i.test(attribute.value)) element.setAttribute(attribute.name, localOnly(attribute.value));
      }
      if (element.localName === 'style') element.textContent = localOnly(element.textContent);
    }
    const holder = document.createElement('div');
    holder.append(fragment);
    return holder.innerHTML;
  }

  function renderFence(tokens, index) {
    const token = tokens[index];
    const lang = token.info.trim().split(/\s+/)[0].toLowerCase();
    const line = ` data-line="${token.map[0]}"`;
    if (lang === 'mermaid') return `<pre class="mermaid"${line}>${escape(token.content)}</pre>\n`;
    if (lang === 'svg') return `<div class="svg-block"${line}>${sanitizeSvg(token.content)}</div>\n`;
    if (lang && hljs.getLanguage(lang)) {
      const html = hljs.highlight(token.content, { language: lang, ignoreIllegals: true }).value;
      return `<pre${line}><code class="hljs language-${escape(lang)}">${html}</code></pre>\n`;
    }
    const type = lang ? ` class="language-${escape(lang)}"` : '';
    return `<pre${line}><code${type}>${escape(token.content)}</code></pre>\n`;
  }

  function renderHtmlBlock(tokens, index) {
    const token = tokens[index];
    const line = token.map ? token.map[0] : 0;
    const island = token.level === 0 && /^<!--\s*(\/?)island:\s*(.*?)\s*-->\s*$/.exec(token.content);
    if (island) {
      const edge = island[1] ? 'end' : 'start';
      return `<div class="island-marker" data-line="${line}" data-island-${edge}="${escape(island[2])}" hidden></div>\n`;
    }
    return token.content.replace(/^(\s*<[A-Za-z][\w-]*)/, `$1 data-line="${line}"`);
  }

  function createRenderer() {
    const md = window.markdownit({ html: true, linkify: true, typographer: false })
      .use(window.markdownitFootnote)
      .use(window.markdownitTaskLists, { enabled: true });
    // Links keep their address as written: the host resolves them against the repository.
    md.normalizeLink = (url) => url;
    md.block.ruler.before('fence', 'math_block', mathBlock, { alt: ['paragraph', 'reference', 'blockquote', 'list'] });
    md.inline.ruler.after('escape', 'math_inline', mathInline);
    md.core.ruler.push('source_lines', (core) => {
      for (const token of core.tokens) {
        if (token.block && token.map && token.nesting >= 0) token.attrSet('data-line', String(token.map[0]));
      }
    });
    const rules = md.renderer.rules;
    rules.fence = renderFence;
    rules.html_block = renderHtmlBlock;
    const footnoteOpen = rules.footnote_open;
    rules.footnote_open = (tokens, i, ...rest) => {
      const next = tokens[i + 1];
      const html = footnoteOpen(tokens, i, ...rest);
      return next && next.map ? html.replace(/^<li/, `<li data-line="${next.map[0]}"`) : html;
    };
    rules.math_inline = (tokens, i) => `<span class="math-inline">${escape(tokens[i].content)}</span>`;
    rules.math_display = (tokens, i) => `<span class="math-display">${escape(tokens[i].content)}</span>`;
    rules.math_block = (tokens, i) =>
      `<div class="math-block" data-line="${tokens[i].map[0]}">${escape(tokens[i].content)}</div>\n`;
    return md;
  }

  // Blanks the block out so that the body keeps its source line numbers.
  function splitFrontMatter(text) {
    const lines = text.split(/\r\n|\r|\n/);
    if (lines[0].trimEnd() !== '---') return { frontMatter: null, body: text };
    for (let i = 1; i < lines.length; i++) {
      const line = lines[i].trimEnd();
      if (line === '---' || line === '...') {
        return { frontMatter: lines.slice(1, i).join('\n'), body: '\n'.repeat(i + 1) + lines.slice(i + 1).join('\n') };
      }
    }
    return { frontMatter: null, body: text };
  }

  function element(doc, tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function percentDecode(text) {
    const bytes = new TextEncoder().encode(text);
    const out = [];
    const hex = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66);
    for (let i = 0; i < bytes.length; i++) {
      if (bytes[i] === 0x25 && i + 2 < bytes.length && hex(bytes[i + 1]) && hex(bytes[i + 2])) {
        out.push(parseInt(String.fromCharCode(bytes[i + 1], bytes[i + 2]), 16));
        i += 2;
      } else {
        out.push(bytes[i]);
      }
    }
    return new TextDecoder().decode(new Uint8Array(out));
  }

  // The repository-relative path of an image address, or null when it must not load.
  function imagePath(raw) {
    if (!raw || /^[/\\]/.test(raw) || /^[a-z][a-z0-9+.-]*:/i.test(raw) || /[?#]/.test(raw)) return null;
    const segments = state.noteFolder.split('/').filter(Boolean);
    // A backslash separates too: the files are served from a Windows folder.
    for (const part of percentDecode(raw).split(/[/\\]/)) {
      if (part === '' || part === '.') continue;
      if (part === '..') segments.pop();
      else if (part.includes(':')) return null;
      else segments.push(part);
    }
    return segments.length ? segments.join('/') : null;
  }

  function fixImages(root) {
    const doc = root.ownerDocument;
    for (const source of root.querySelectorAll('picture source')) source.remove();
    for (const img of root.querySelectorAll('img')) {
      const raw = img.getAttribute('src') || '';
      img.removeAttribute('srcset');
      const path = imagePath(raw);
      if (path === null) {
        img.replaceWith(element(doc, 'span', 'image-unavailable', '[image unavailable]'));
        continue;
      }
      const encoded = path.split('/').map(encodeURIComponent).join('/');
      img.setAttribute('src', state.assetBase + encoded);
      img.dataset.raw = raw;
      const frame = element(doc, 'span', 'image-frame');
      const copy = element(doc, 'a', 'copy-image');
      copy.setAttribute('href', 'quorbel-image://copy/' + encoded);
      copy.title = 'Copy image';
      img.replaceWith(frame);
      frame.append(img, copy);
      img.addEventListener('error', () => {
        frame.replaceWith(element(document, 'span', 'image-missing', '⚠︎ Image not found: ' + raw));
      }, { once: true });
    }
  }

  const BLOCK_TAGS = new Set(['UL', 'OL', 'P', 'DIV', 'PRE', 'BLOCKQUOTE', 'TABLE']);

  function decorateTasks(root) {
    const doc = root.ownerDocument;
    for (const box of root.querySelectorAll('li.task-list-item input.task-list-item-checkbox')) {
      const first = box.nextSibling;
      if (first && first.nodeType === Node.TEXT_NODE) {
        let match = /^\s*![ \t]+/.exec(first.data);
        if (match) {
          first.data = first.data.slice(match[0].length);
          const badge = element(doc, 'span', 'task-important', '!');
          badge.title = 'Important';
          first.before(badge);
        }
        match = /^\s*@(\S+)[ \t]+/.exec(first.data);
        if (match) {
          first.data = first.data.slice(match[0].length);
          first.before(element(doc, 'span', 'task-category', match[1]));
        }
      }
      let last = null;
      for (let node = box.nextSibling; node && !BLOCK_TAGS.has(node.nodeName); node = node.nextSibling) {
        if (node.nodeType !== Node.TEXT_NODE || node.data.trim()) last = node;
      }
      if (!last || last.nodeType !== Node.TEXT_NODE) continue;
      const match = /\s*·\s*(due\s+\d{4}-\d{2}-\d{2}|every\s.+\sfrom\s+\d{4}-\d{2}-\d{2})\s*$/.exec(last.data);
      if (!match) continue;
      last.data = last.data.slice(0, match.index);
      const repeats = match[1].startsWith('every');
      const chip = element(doc, 'span', repeats ? 'task-date task-repeat' : 'task-date', (repeats ? '↻ ' : '') + match[1]);
      last.after(chip);
    }
  }

  function makeCallouts(root) {
    const doc = root.ownerDocument;
    for (const quote of root.querySelectorAll('blockquote')) {
      const paragraph = quote.firstElementChild;
      const text = paragraph && paragraph.tagName === 'P' ? paragraph.firstChild : null;
      if (!text || text.nodeType !== Node.TEXT_NODE) continue;
      const match = /^\[!(note|tip|important|warning|caution)\][ \t]*(\n|$)/i.exec(text.data);
      if (!match) continue;
      const next = text.nextSibling;
      if (!match[2] && next && next.nodeName !== 'BR') continue;
      text.data = text.data.slice(match[0].length);
      if (!match[2] && next) next.remove();
      if (!paragraph.textContent.trim() && !paragraph.querySelector('*')) paragraph.remove();
      const kind = match[1].toLowerCase();
      const callout = element(doc, 'div', `markdown-alert markdown-alert-${kind}`);
      if (quote.dataset.line !== undefined) callout.dataset.line = quote.dataset.line;
      const title = element(doc, 'p', 'markdown-alert-title');
      title.innerHTML = `<svg class="octicon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">${CALLOUT_ICONS[kind]}</svg>`;
      title.append(CALLOUTS[kind]);
      callout.append(title, ...quote.childNodes);
      quote.replaceWith(callout);
    }
  }

  function slug(text) {
    return text.trim().toLowerCase().replace(/[^\p{L}\p{M}\p{N}\p{Pc}\s-]/gu, '').replace(/\s/g, '-');
  }

  function addHeadingIds(root) {
    const seen = new Map();
    for (const heading of root.querySelectorAll('h1, h2, h3, h4, h5, h6')) {
      const base = slug(heading.textContent);
      if (heading.id || !base) continue;
      let id = base;
      while (seen.has(id)) {
        const count = seen.get(base) + 1;
        seen.set(base, count);
        id = `${base}-${count}`;
      }
      seen.set(id, 0);
      heading.id = id;
    }
  }

  function typesetMath(root) {
    for (const node of root.querySelectorAll('.math-inline, .math-display, .math-block')) {
      const source = node.textContent;
      try {
        katex.render(source, node, { displayMode: !node.classList.contains('math-inline'), throwOnError: false });
      } catch {
        node.textContent = source;
      }
    }
  }

  function frontMatterBlock(text) {
    const details = element(document, 'details', 'frontmatter');
    details.dataset.line = '0';
    details.append(element(document, 'summary', '', 'Metadata'), element(document, 'pre', '', text));
    return details;
  }

  let md = null;

  function applyTheme(dark) {
    document.getElementById('markdown-light').disabled = dark;
    document.getElementById('markdown-dark').disabled = !dark;
    document.getElementById('hljs-light').disabled = dark;
    document.getElementById('hljs-dark').disabled = !dark;
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  }

  function drawDiagrams(renderId, dark) {
    const nodes = document.querySelectorAll('#content pre.mermaid');
    if (!nodes.length) return;
    mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: dark ? 'dark' : 'default' });
    mermaid.run({ nodes, suppressErrors: true }).catch(() => {}).then(() => {
      if (renderId !== state.renderId) return;
      scrollToLine(state.scrollLine, false);
      post({ type: 'rendered' });
    });
  }

  function render(request) {
    const renderId = ++state.renderId;
    state.assetBase = String(request.assetBase ?? '');
    state.noteFolder = String(request.noteFolder ?? '');
    state.scrollLine = Number(request.scrollLine) || 0;
    const dark = request.theme === 'dark';
    applyTheme(dark);
    const content = document.getElementById('content');
    try {
      md = md || createRenderer();
      const { frontMatter, body } = splitFrontMatter(String(request.text ?? ''));
      const fragment = DOMPurify.sanitize(md.render(body), { FORBID_TAGS: FORBIDDEN, RETURN_DOM_FRAGMENT: true });
      fixImages(fragment);
      decorateTasks(fragment);
      makeCallouts(fragment);
      addHeadingIds(fragment);
      typesetMath(fragment);
      if (frontMatter !== null && request.showFrontMatter !== false) fragment.prepend(frontMatterBlock(frontMatter));
      content.replaceChildren(fragment);
    } catch (error) {
      content.replaceChildren(element(document, 'pre', 'render-error', `The preview failed: ${error && error.message}`));
      return;
    }
    scrollToLine(state.scrollLine, false);
    drawDiagrams(renderId, dark);
  }

  function blocks() {
    return [...document.querySelectorAll('#content [data-line]')].filter((node) => node.getClientRects().length);
  }

  function scrollToElement(target, flash) {
    window.scrollTo({ top: Math.max(0, target.getBoundingClientRect().top + window.scrollY - 12), behavior: 'instant' });
    if (!flash) return;
    target.classList.remove('flash');
    void target.offsetWidth;
    target.classList.add('flash');
    target.addEventListener('animationend', () => target.classList.remove('flash'), { once: true });
  }

  function scrollToLine(line, flash) {
    let best = null;
    for (const node of blocks()) {
      const at = Number(node.dataset.line);
      if (at <= line && (!best || at > Number(best.dataset.line))) best = node;
    }
    if (best) scrollToElement(best, flash);
    else window.scrollTo({ top: 0, behavior: 'instant' });
  }

  function firstVisibleLine() {
    let line = -1;
    let below = null;
    for (const node of blocks()) {
      const box = node.getBoundingClientRect();
      const at = Number(node.dataset.line);
      if (box.top <= 13 && box.bottom > 0) line = Math.max(line, at);
      else if (box.top > 13 && (!below || box.top < below.top)) below = { top: box.top, line: at };
    }
    if (line >= 0) return line;
    return below ? below.line : 0;
  }

  function scrollToAnchor(fragment) {
    const name = percentDecode(fragment);
    const target = document.getElementById(name) || document.getElementById(slug(name));
    if (target) scrollToElement(target, true);
  }

  function onClick(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !target.closest('#content')) return;
    const box = target.closest('input.task-list-item-checkbox');
    if (box) {
      event.preventDefault();
      const item = box.closest('li[data-line]');
      if (item) post({ type: 'task', line: Number(item.dataset.line) });
      return;
    }
    const copy = target.closest('a.copy-image');
    if (copy) {
      event.preventDefault();
      post({ type: 'copyImage', href: copy.getAttribute('href') });
      return;
    }
    const link = target.closest('a[href]');
    const img = target.closest('img');
    if (img && !link) {
      event.preventDefault();
      post({ type: 'image', src: img.getAttribute('src') || '', raw: img.dataset.raw || '' });
      return;
    }
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute('href');
    if (href.startsWith('#')) scrollToAnchor(href.slice(1));
    else post({ type: 'link', href });
  }

  let scrollTimer = 0;
  function onScroll() {
    clearTimeout(scrollTimer);
    scrollTimer = setTimeout(() => post({ type: 'scroll', line: firstVisibleLine() }), 120);
  }

  mermaid.initialize({ startOnLoad: false, securityLevel: 'strict' });
  document.addEventListener('click', onClick, true);
  window.addEventListener('scroll', onScroll, { passive: true });
  document.addEventListener('DOMContentLoaded', () => post({ type: 'ready' }));

  window.MD = Object.freeze({ render, scrollToLine });
})();
