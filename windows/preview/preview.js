// Renders the document the host sends and tells the host about clicks and scrolling.
'use strict';

(() => {
  const state = { assetBase: '', noteFolder: '', scrollLine: 0, renderId: 0 };
  // Marks the elements the renderer made, so that raw HTML in the document can't pass for them:
  // a document can't guess a name chosen at random when the page loads.
  const MADE = 'data-q' + [...crypto.getRandomValues(new Uint8Array(8))].map((b) => b.toString(16).padStart(2, '0')).join('');
  const XLINK = 'http://www.w3.org/1999/xlink';
  // The boxes the page draws diagrams and svg fences in.
  const DRAWINGS = '#content .svg-block, #content pre.mermaid';
  // markdown-it drops the rest of a document that nests deeper than its limit; lines this deep
  // show as text instead. A rule opens at most two levels before it nests.
  const MAX_NESTING = 100;
  const TEXT_NESTING = MAX_NESTING - 2;
  const DIAGRAM_BUDGET_MS = 10000;
  const SLICE_MS = 40;
  const SLICE_NODES = 256;
  const LONG_DOCUMENT = 2 * SLICE_NODES;
  const FORMULAS_WITH_TEXT = 200;
  const MANY_FORMULAS = 64;
  const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
  const escape = (text) => text.replace(/[&<>"]/g, (c) => ENTITIES[c]);

  // A dialog stands above the text around it; it shows as a plain block.
  const FORBIDDEN = ['style', 'link', 'iframe', 'object', 'embed', 'form', 'base', 'script', 'foreignObject', 'dialog'];
  const SVG_FENCE = {
    USE_PROFILES: { svg: true, svgFilters: true },
    FORBID_TAGS: ['script', 'foreignObject', 'use', 'image', 'a'],
    FORBID_ATTR: ['href', 'xlink:href'],
    RETURN_DOM_FRAGMENT: true,
  };
  // A diagram's own directives can't change what keeps it safe, nor write style sheets; its
  // labels load nothing: no images, drawings, media or styles (they would load while mermaid
  // measures them, before any check).
  const MERMAID = {
    startOnLoad: false,
    securityLevel: 'strict',
    secure: ['secure', 'securityLevel', 'startOnLoad', 'maxTextSize', 'maxEdges', 'suppressErrorRendering',
      'themeCSS', 'fontFamily', 'altFontFamily', 'dompurifyConfig'],
    dompurifyConfig: {
      FORBID_TAGS: ['style', 'img', 'svg', 'math', 'picture', 'source', 'video', 'audio', 'track', 'input', 'object', 'embed', 'iframe', 'link'],
      FORBID_ATTR: ['style', 'background', 'poster', 'src', 'srcset', 'lowsrc', 'dynsrc', 'data', 'xlink:href'],
    },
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

  // The scan of the last multi-line math block that found no closing line: from `from`, it ran
  // into `to`, a line that ends the block's container or the container's end.
  let openMathBlock = null;

  function mathBlock(block, startLine, endLine, silent) {
    if (block.sCount[startLine] - block.blkIndent >= 4) return false;
    const start = block.bMarks[startLine] + block.tShift[startLine];
    if (block.src.charCodeAt(start) !== 0x24 || block.src.charCodeAt(start + 1) !== 0x24) return false;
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
      // Whether a line closes the block depends only on its end, which no container changes, so a
      // scan that found no closing line before `to` holds for every later start before it.
      const known = openMathBlock;
      if (known && known.block === block && known.from < startLine && startLine < known.to &&
          (known.to >= endLine || block.sCount[known.to] < block.blkIndent)) return false;
      const body = [rest];
      let line = startLine + 1;
      for (; line < endLine && block.sCount[line] >= block.blkIndent; line++) {
        const text = lineText(line).trimEnd();
        if (text.endsWith('$$')) {
          body.push(text.slice(0, -2));
          content = body.join('\n');
          last = line;
          break;
        }
        body.push(text);
      }
      if (content === null) openMathBlock = { block, from: startLine, to: line };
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

  // Where a '$' or '$$' not preceded by a backslash can close inline math, per inline source:
  // sorted positions, found once, so that no opening mark scans the rest of the paragraph.
  const mathClosers = new WeakMap();

  function closerAfter(inline, marker, start) {
    let closers = mathClosers.get(inline);
    if (!closers || closers.src !== inline.src) {
      closers = { src: inline.src, single: [], double: [] };
      const src = inline.src;
      for (let i = src.indexOf('$'); i >= 0; i = src.indexOf('$', i + 1)) {
        if (i > 0 && src.charCodeAt(i - 1) === 0x5c) continue;
        closers.single.push(i);
        if (src.charCodeAt(i + 1) === 0x24) closers.double.push(i);
      }
      mathClosers.set(inline, closers);
    }
    const list = marker === '$$' ? closers.double : closers.single;
    let low = 0;
    let high = list.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (list[middle] < start) low = middle + 1;
      else high = middle;
    }
    return low < list.length ? list[low] : -1;
  }

  function mathInline(inline, silent) {
    const src = inline.src;
    if (src.charCodeAt(inline.pos) !== 0x24) return false;
    const display = src.charCodeAt(inline.pos + 1) === 0x24;
    const marker = display ? '$$' : '$';
    const start = inline.pos + marker.length;
    const end = closerAfter(inline, marker, start);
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

  function tooDeep(block, startLine, endLine, silent) {
    if (block.level < TEXT_NESTING || silent) return false;
    const open = block.push('paragraph_open', 'p', 1);
    open.map = [startLine, startLine + 1];
    block.push('text', '', 0).content =
      block.src.slice(block.bMarks[startLine] + block.tShift[startLine], block.eMarks[startLine]);
    block.push('paragraph_close', 'p', -1);
    block.line = startLine + 1;
    return true;
  }

  // A url() that names anything but a part of the same document becomes "none".
  const localOnly = (text) => text.replace(/url\(([^)]*)\)/gi, (all, target) =>
    /^\s*(['"]?)#[^'"()\s]*\1\s*$/.test(target) ? all : 'none');

  // What makes CSS load something: a url() that names anything but a part of the same
  // document, image sets, cross-fades and src().
  const CSS_LOADS = /url\(\s*(?!['"]?\s*#)|image-set\(|cross-fade\(|src\(/i;

  // The browser gives a custom property's value back as written, escapes and all: each value is
  // judged as CSS reads it.
  function dropLoadingDeclarations(style) {
    for (const name of [...style]) {
      if (CSS_LOADS.test(cssReading(style.getPropertyValue(name)))) style.removeProperty(name);
    }
  }

  // A style attribute as the browser parses it, without the declarations that load.
  function localStyle(text) {
    const holder = inert.createElement('span');
    holder.setAttribute('style', text);
    dropLoadingDeclarations(holder.style);
    return holder.style.cssText;
  }

  function dropLoadingRules(owner) {
    const rules = owner.cssRules;
    for (let i = rules.length - 1; i >= 0; i--) {
      const rule = rules[i];
      if (rule.style) dropLoadingDeclarations(rule.style);
      if (rule.cssRules) dropLoadingRules(rule);
      else if (!rule.style) owner.deleteRule(i);
    }
  }

  // The page's own animations, which a drawing's may not replace.
  let pageAnimations = null;
  function isPageAnimation(name) {
    if (!pageAnimations) {
      pageAnimations = new Set();
      const walk = (rules) => {
        for (const rule of rules) {
          if (rule instanceof CSSKeyframesRule) pageAnimations.add(rule.name);
          else if (rule.cssRules) walk(rule.cssRules);
        }
      };
      for (const sheet of document.styleSheets) {
        try {
          walk(sheet.cssRules);
        } catch {
          // A sheet the page can't read defines nothing a drawing could name.
        }
      }
    }
    return pageAnimations.has(name);
  }

  // A drawing's style sheet as the browser parses it, without the declarations that load, and
  // styling drawings only: its rules are nested in a rule for the drawings' boxes, its own
  // animations stay, other at-rules (fonts above all) go.
  function localSheet(text) {
    const sheet = new CSSStyleSheet();
    try {
      sheet.replaceSync(text);
      dropLoadingRules(sheet);
    } catch {
      return '';
    }
    const scoped = [];
    const animations = [];
    for (const rule of sheet.cssRules) {
      if (rule instanceof CSSKeyframesRule) {
        if (!isPageAnimation(rule.name)) animations.push(rule.cssText);
      } else if (rule instanceof CSSStyleRule || rule instanceof CSSMediaRule || rule instanceof CSSSupportsRule) {
        scoped.push(rule.cssText);
      }
    }
    return `${animations.join('\n')}\n:where(${DRAWINGS}) {\n${scoped.join('\n')}\n}`;
  }

  // The text with character references (and mermaid's "#NN;" codes), then CSS escapes, undone:
  // a function's name as CSS reads it. A comment can't stand inside a name, so comments stay.
  function cssReading(text) {
    const character = (code) => String.fromCodePoint(code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? code : 0xfffd);
    return text
      .replace(/&#x([0-9a-f]{1,6});?|&#([0-9]{1,7});?|#([0-9]{1,7});/gi, (all, hex, decimal, code) =>
        character(hex ? parseInt(hex, 16) : Number(decimal ?? code)))
      .replace(/\\([0-9a-f]{1,6})\s?|\\([^0-9a-f\n])/gi, (all, hex, other) => (hex ? character(parseInt(hex, 16)) : other));
  }

  // Whether the document being rendered holds raw HTML: only then must the renderer's own
  // elements be told from the document's, by MADE as the first attribute of each opening tag.
  let marking = false;
  const mark = () => (marking ? ` ${MADE}` : '');
  const made = (html) => (marking ? html.replace(/<([A-Za-z][\w-]*)(?=[\s/>])/g, `<$1 ${MADE}`) : html);

  // The drawing of an svg fence, inserted as nodes where its placeholder stands: its markup is
  // never parsed a second time.
  function sanitizeSvg(source) {
    const fragment = DOMPurify.sanitize(source, SVG_FENCE);
    for (const node of fragment.querySelectorAll('*')) {
      for (const { name } of [...node.attributes]) if (name.startsWith('data-')) node.removeAttribute(name);
    }
    dropLoads(fragment);
    return fragment;
  }

  function renderFence(tokens, index, options, env) {
    const token = tokens[index];
    const lang = token.info.trim().split(/\s+/)[0].toLowerCase();
    const line = `${mark()} data-line="${token.map[0]}"`;
    if (lang === 'mermaid') return `<pre${line} class="mermaid">${escape(token.content)}</pre>\n`;
    if (lang === 'svg') {
      env.drawings.push(sanitizeSvg(token.content));
      return `<div${line} class="svg-block" ${MADE}-drawing="${env.drawings.length - 1}"></div>\n`;
    }
    if (lang && hljs.getLanguage(lang)) {
      const html = made(hljs.highlight(token.content, { language: lang, ignoreIllegals: true }).value);
      return `<pre${line}><code${mark()} class="hljs language-${escape(lang)}">${html}</code></pre>\n`;
    }
    const type = lang ? ` class="language-${escape(lang)}"` : '';
    return `<pre${line}><code${mark()}${type}>${escape(token.content)}</code></pre>\n`;
  }

  const islandMarker = (token) => token.level === 0 && /^<!--\s*(\/?)island:\s*(.*?)\s*-->\s*$/.exec(token.content);

  function renderHtmlBlock(tokens, index) {
    const token = tokens[index];
    const line = token.map ? token.map[0] : 0;
    const island = islandMarker(token);
    if (island) {
      const edge = island[1] ? 'end' : 'start';
      return `<div${mark()} class="island-marker" data-line="${line}" data-island-${edge}="${escape(island[2])}" hidden></div>\n`;
    }
    // The block's first element is raw HTML: it gets its line under the page's own name.
    return token.content.replace(/^(\s*<[A-Za-z][\w-]*)/, `$1 ${MADE}-line="${line}"`);
  }

  // The task-list plugin adds its checkbox as inline HTML; only those boxes are the page's own.
  const taskBoxes = new WeakSet();

  const isRawHtml = (token) => (token.type === 'html_block' && !islandMarker(token)) ||
    (token.type === 'html_inline' && !taskBoxes.has(token));
  const holdsRawHtml = (tokens) => tokens.some((token) => isRawHtml(token) || (token.children || []).some(isRawHtml));

  // A link keeps its address only when the sanitizer would keep it on raw HTML too.
  const addresses = DOMPurify(window);
  addresses.setConfig({ FORBID_TAGS: FORBIDDEN });

  function createRenderer() {
    const md = window.markdownit({ html: true, linkify: true, typographer: false, maxNesting: MAX_NESTING })
      .use(window.markdownitFootnote)
      .use(window.markdownitTaskLists, { enabled: true });
    // Links keep their address as written: the host resolves them against the repository.
    md.normalizeLink = (url) => url;
    md.block.ruler.before('table', 'too_deep', tooDeep);
    md.block.ruler.before('fence', 'math_block', mathBlock, { alt: ['paragraph', 'reference', 'blockquote', 'list'] });
    md.inline.ruler.after('escape', 'math_inline', mathInline);
    md.core.ruler.after('github-task-lists', 'task_boxes', (core) => {
      const tokens = core.tokens;
      for (let i = 2; i < tokens.length; i++) {
        const box = tokens[i].type === 'inline' && tokens[i].children?.[0];
        const item = tokens[i - 2];
        if (box && box.type === 'html_inline' && item.type === 'list_item_open' &&
            /\btask-list-item\b/.test(item.attrGet('class') || '')) taskBoxes.add(box);
      }
    });
    md.core.ruler.push('source_lines', (core) => {
      for (const token of core.tokens) {
        if (token.block && token.map && token.nesting >= 0) token.attrSet('data-line', String(token.map[0]));
        for (const child of token.children || []) {
          const href = child.type === 'link_open' && child.attrGet('href');
          if (href && !addresses.isValidAttribute('a', 'href', href)) child.attrs.splice(child.attrIndex('href'), 1);
        }
      }
    });
    const renderer = md.renderer;
    const renderAttrs = renderer.renderAttrs.bind(renderer);
    renderer.renderAttrs = (token) => (token.nesting === -1 ? '' : mark()) + renderAttrs(token);
    const rules = renderer.rules;
    rules.fence = renderFence;
    rules.html_block = renderHtmlBlock;
    rules.html_inline = (tokens, i) => (taskBoxes.has(tokens[i]) ? made(tokens[i].content) : tokens[i].content);
    for (const name of ['code_block', 'hardbreak', 'footnote_ref', 'footnote_block_open', 'footnote_open', 'footnote_anchor']) {
      const rule = rules[name];
      rules[name] = (...args) => made(rule(...args));
    }
    const footnoteOpen = rules.footnote_open;
    rules.footnote_open = (tokens, i, ...rest) => {
      const next = tokens[i + 1];
      const html = footnoteOpen(tokens, i, ...rest);
      return next && next.map ? html.replace(/^<li/, `<li${mark()} data-line="${next.map[0]}"`) : html;
    };
    // A formula in a line shows as written until it is typeset, after a comment that holds its
    // source: thousands of formulas in one paragraph then cost its layout little more than text.
    const formula = (kind, delimiter) => (tokens, i) =>
      `<!--${MADE}${kind}${toComment(tokens[i].content)}-->${escape(delimiter + tokens[i].content + delimiter)}`;
    rules.math_inline = formula('i', '$');
    rules.math_display = formula('d', '$$');
    rules.math_block = (tokens, i) =>
      `<div${mark()} class="math-block" data-line="${tokens[i].map[0]}"><!--${MADE}b-->${escape(tokens[i].content)}</div>\n`;
    return md;
  }

  // Raw HTML keeps no class, style or data attribute: those that remain are the renderer's own.
  // Nor can it raise a popover above the page.
  function dropRawAttributes(root) {
    for (const node of [root, ...root.querySelectorAll(`:not([${MADE}])`)]) {
      const line = node.getAttribute(`${MADE}-line`);
      for (const { name } of [...node.attributes]) {
        if (name === 'class' || name === 'style' || name.startsWith('data-') || name.startsWith('popover')) {
          node.removeAttribute(name);
        }
      }
      if (line !== null) node.setAttribute('data-line', line);
    }
  }

  // Sanitises the parts of `holder` that came from the document's raw HTML, and only those: the
  // renderer's own elements are safe as made. An opening tag of the document left unfinished
  // swallows the renderer's next tag, MADE with it; MADE then is not its first attribute.
  function sanitizeRawHtml(holder) {
    for (const node of holder.querySelectorAll(`[${MADE}]`)) {
      if (node.attributes[0].name !== MADE) node.removeAttribute(MADE);
    }
    // The renderer's only comments are those that mark formulas.
    const walker = holder.ownerDocument.createTreeWalker(holder, NodeFilter.SHOW_COMMENT);
    const comments = [];
    while (walker.nextNode()) if (!walker.currentNode.data.startsWith(MADE)) comments.push(walker.currentNode);
    for (const comment of comments) comment.remove();
    const raw = (node) => !node.hasAttribute(MADE);
    const outermost = (node) => {
      for (let parent = node.parentElement; parent !== holder; parent = parent.parentElement) if (raw(parent)) return false;
      return true;
    };
    const roots = [...holder.querySelectorAll(`:scope > :not([${MADE}]), [${MADE}] > :not([${MADE}])`)].filter(outermost);
    // All in one pass: each part in a box of its own, so that its sanitised copy goes back in its
    // place. The sanitizer judges an element by its parent's namespace, and a box's is the same
    // HTML namespace as that of the renderer's element the part sat in.
    const doc = holder.ownerDocument;
    const batch = doc.createElement('div');
    const places = roots.map((root) => {
      const place = doc.createComment('');
      root.replaceWith(place);
      batch.append(doc.createElement('div'));
      batch.lastChild.append(root);
      return place;
    });
    const clean = DOMPurify.sanitize(batch, { FORBID_TAGS: FORBIDDEN, ADD_TAGS: ['#comment'], RETURN_DOM_FRAGMENT: true }).firstElementChild;
    const boxes = [...clean.children];
    if (boxes.length !== places.length) throw new Error('the sanitizer lost a part of the document');
    places.forEach((place, i) => {
      dropRawAttributes(boxes[i]);
      dropLoads(boxes[i]);
      moveChildren(boxes[i], place.parentNode, place);
      place.remove();
    });
  }

  const LOADING_ATTRIBUTES = new Set(['src', 'href', 'xlink:href', 'srcset', 'background', 'poster', 'action',
    'formaction', 'ping', 'data', 'lowsrc', 'dynsrc', 'longdesc', 'manifest', 'codebase', 'icon']);

  function linkAddress(node) {
    return node.getAttribute('href') ?? node.getAttributeNS(XLINK, 'href') ?? node.getAttribute('xlink:href');
  }

  // Only links, images and references inside an SVG drawing keep an address; images go through
  // the image rules afterwards. Nothing else may make the page load something.
  function dropLoads(root) {
    for (const node of [root, ...root.querySelectorAll('*')]) {
      if (node.nodeType !== Node.ELEMENT_NODE) continue;
      if (node.localName === 'style') node.textContent = localSheet(node.textContent);
      const svg = node.namespaceURI === 'http://www.w3.org/2000/svg';
      const tag = node.localName;
      // A drawing's presentation attributes are read as CSS.
      const loads = (text) => (svg ? CSS_LOADS.test(cssReading(text)) : /url\(/i.test(text));
      for (const attribute of [...node.attributes]) {
        const { name, value } = attribute;
        if (name === 'style') {
          if (/[(\\]/.test(value)) attribute.value = localStyle(value);
          continue;
        }
        if (loads(value)) {
          const local = localOnly(value);
          if (svg && loads(local)) {
            node.removeAttributeNode(attribute);
            continue;
          }
          attribute.value = local;
        }
        if (!LOADING_ATTRIBUTES.has(name)) continue;
        const reference = name === 'href' || name === 'xlink:href';
        const keep = (reference && (tag === 'a' || tag === 'area')) ||
          (name === 'src' && tag === 'img' && !svg) ||
          (reference && svg && (tag === 'image' || tag === 'feImage' || value.trim().startsWith('#')));
        if (!keep) node.removeAttributeNode(attribute);
      }
    }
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

  // Moves the children of `from` into `to`, before `before` or at the end; any number of them.
  function moveChildren(from, to, before = null) {
    while (from.firstChild) to.insertBefore(from.firstChild, before);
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

  // The address an image of the document loads from, or null when it must not load.
  function imageAddress(raw) {
    const path = imagePath(raw);
    return path === null ? null : state.assetBase + path.split('/').map(encodeURIComponent).join('/');
  }

  // An SVG image, written in the document or drawn by a diagram, loads by the same rules.
  function fixSvgImages(root) {
    for (const node of root.querySelectorAll('image, feImage')) {
      const address = imageAddress(linkAddress(node) || '');
      node.removeAttributeNS(XLINK, 'href');
      if (address === null) node.remove();
      else node.setAttribute('href', address);
    }
  }

  function fixImages(root) {
    const doc = root.ownerDocument;
    for (const source of root.querySelectorAll('picture source')) source.remove();
    for (const img of root.querySelectorAll('img')) {
      const raw = img.getAttribute('src') || '';
      img.removeAttribute('srcset');
      const address = imageAddress(raw);
      if (address === null) {
        img.replaceWith(element(doc, 'span', 'image-unavailable', '[image unavailable]'));
        continue;
      }
      img.setAttribute('src', address);
      img.dataset.raw = raw;
      const frame = element(doc, 'span', 'image-frame');
      const copy = element(doc, 'a', 'copy-image');
      copy.setAttribute('href', 'quorbel-image://copy/' + address.slice(state.assetBase.length));
      copy.title = 'Copy image';
      img.replaceWith(frame);
      frame.append(img, copy);
      img.addEventListener('error', () => {
        frame.replaceWith(element(document, 'span', 'image-missing', '⚠︎ Image not found: ' + raw));
      }, { once: true });
    }
    fixSvgImages(root);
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

  // Text a comment can hold, and back: no "-->", nothing that reads as a tag.
  const toComment = (text) => text.replace(/[%<>-]/g, (c) => `%${c.charCodeAt(0).toString(16)}`);
  const fromComment = (text) => text.replace(/%(25|3c|3e|2d)/g, (all, hex) => String.fromCharCode(parseInt(hex, 16)));

  // The formulas of a render not yet shown, in order: the comment that marks each, its kind
  // (i in a line, d displayed in a line, b a block) and the top-level node that holds it.
  function formulasOf(fragment) {
    const list = [];
    const walker = fragment.ownerDocument.createTreeWalker(fragment, NodeFilter.SHOW_COMMENT);
    while (walker.nextNode()) {
      const marker = walker.currentNode;
      if (!marker.data.startsWith(MADE)) continue;
      let block = marker;
      while (block.parentNode !== fragment) block = block.parentNode;
      list.push({ marker, kind: marker.data.charAt(MADE.length), block });
    }
    return { list, next: 0, placed: 0 };
  }

  // Typesets a formula into a new element: a span for one in a line, a copy of its block's.
  function typeset(formula) {
    const { marker, kind } = formula;
    const block = kind === 'b';
    formula.source = block ? marker.parentNode.textContent : fromComment(marker.data.slice(MADE.length + 1));
    const copy = block ? marker.parentNode.cloneNode(false) : element(document, 'span', kind === 'i' ? 'math-inline' : 'math-display');
    try {
      katex.render(formula.source, copy, { displayMode: kind !== 'i', throwOnError: false });
      if (kind === 'd' && copy.firstElementChild?.classList.contains('katex-display')) copy.classList.add('display-formula');
    } catch {
      copy.textContent = formula.source;
    }
    formula.copy = copy;
  }

  // Puts a typeset formula in place of its block, or of its comment and the text that showed it
  // as written.
  function putInPlace({ marker, kind, source, copy }) {
    if (kind === 'b') return marker.parentNode.replaceWith(copy);
    const delimiter = kind === 'i' ? '$' : '$$';
    const written = delimiter + source + delimiter;
    const text = marker.nextSibling;
    if (text && text.nodeType === Node.TEXT_NODE && text.data.startsWith(written)) {
      if (text.length > written.length) text.splitText(written.length);
      text.replaceWith(copy);
    }
    marker.remove();
  }

  // Typesets formulas until the slice of time is spent; whether all are done. They are put in
  // place a top-level block at a time, so that a block with thousands of them is laid out once,
  // not again after every slice.
  function typesetSome(formulas, until) {
    const { list } = formulas;
    while (formulas.next < list.length && performance.now() < until) {
      const formula = list[formulas.next++];
      typeset(formula);
      if (formulas.next < list.length && list[formulas.next].block === formula.block) continue;
      // Out of the page while its formulas go in, a block takes the changes at once.
      const away = formulas.next - formulas.placed > MANY_FORMULAS && formula.block.parentNode ? document.createComment('') : null;
      if (away) formula.block.replaceWith(away);
      try {
        for (; formulas.placed < formulas.next; formulas.placed++) putInPlace(list[formulas.placed]);
      } finally {
        away?.replaceWith(formula.block);
      }
    }
    return formulas.next === list.length;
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

  // Gives the page back to the user between two pieces of work.
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

  function diagramSkipped(node) {
    const note = element(document, 'div', 'diagram-skipped',
      'Diagram not drawn: the diagrams above used up the time this preview gives them.');
    note.dataset.line = node.dataset.line;
    node.before(note);
  }

  // An image shape of a diagram ("@{ img: ... }") loads by the image rules too: its address is
  // replaced before mermaid sees it, and the drawing keeps only images at such addresses.
  function diagramImages(source, allowed) {
    return source.replace(/(@\{[^}]*?\bimg\s*:\s*)("[^"]*"|'[^']*'|[^,}\s]+)/g, (all, head, value) => {
      const address = imageAddress(/^["']/.test(value) ? value.slice(1, -1) : value);
      if (address !== null) allowed.add(address);
      return head + JSON.stringify(address ?? '');
    });
  }

  // Mermaid reads shape data as YAML, where a key or a value can be written in many ways, and it
  // loads an image shape's address as soon as it measures the shape. So the diagram is parsed
  // first, as mermaid will parse it to draw it, and each image it would show is checked.
  async function imagesAllowed(text, allowed) {
    const diagram = await mermaid.mermaidAPI.getDiagramFromText(text);
    const nodes = typeof diagram.db.getData === 'function' ? diagram.db.getData().nodes : [];
    return nodes.every((shape) => !shape.img || allowed.has(shape.img));
  }

  async function drawDiagram(node, id) {
    const source = node.textContent;
    const allowed = new Set();
    const text = diagramImages(source, allowed);
    try {
      // Style statements go into the drawing's CSS as written, and load while mermaid measures.
      if (CSS_LOADS.test(cssReading(text))) throw new Error('a style that loads');
      if (!(await imagesAllowed(text, allowed))) throw new Error('an image outside the rules');
      const { svg, bindFunctions } = await mermaid.render(id, text);
      const template = document.createElement('template');
      template.innerHTML = svg;
      dropLoads(template.content);
      for (const image of template.content.querySelectorAll('image, feImage, img')) {
        const address = image.localName === 'img' ? image.getAttribute('src') : linkAddress(image);
        if (!allowed.has(address)) image.remove();
      }
      node.replaceChildren(template.content);
      node.classList.add('diagram-drawn');
      bindFunctions?.(node);
    } catch {
      node.textContent = source;
    } finally {
      document.getElementById('d' + id)?.remove();
    }
  }

  // One diagram at a time, whichever render asked for it: mermaid keeps a diagram's parse in
  // shared state, which the check above and the drawing must find as they left it.
  let drawing = Promise.resolve();
  function drawDiagramAlone(node, id) {
    const done = drawing.then(() => drawDiagram(node, id));
    drawing = done;
    return done;
  }

  // Formulas, then diagrams, in pieces small enough to keep the page answering; a later render
  // stops the work of an earlier one.
  async function finishRender(renderId, dark, formulas) {
    const content = document.getElementById('content');
    const current = () => renderId === state.renderId;
    if (formulas.next < formulas.list.length) {
      do {
        await nextTask();
        if (!current()) return;
      } while (!typesetSome(formulas, performance.now() + SLICE_MS));
      scrollToLine(state.scrollLine, false);
    }
    const diagrams = [...content.querySelectorAll('pre.mermaid')];
    if (diagrams.length) {
      let start = 0;
      for (const [index, node] of diagrams.entries()) {
        await nextTask();
        if (!current()) return;
        if (index === 0) {
          mermaid.initialize({ ...MERMAID, theme: dark ? 'dark' : 'default' });
          start = performance.now();
        }
        if (performance.now() - start > DIAGRAM_BUDGET_MS) {
          diagramSkipped(node);
          continue;
        }
        await drawDiagramAlone(node, `diagram-${renderId}-${index}`);
      }
      if (!current()) return;
      scrollToLine(state.scrollLine, false);
      post({ type: 'rendered' });
    }
    content.removeAttribute('aria-busy');
  }

  // A long document goes into the page in parts of SLICE_NODES top-level nodes, each in a box of
  // its own: the browser then lays out a new part alone, not every block before it again.
  function part(nodes) {
    const box = element(document, 'div', 'part');
    box.append(...nodes);
    return box;
  }

  // Appends the parts from `next` on until the slice of time is spent, counting their layout;
  // the index of the first node left.
  function appendSome(content, nodes, next, until) {
    do {
      content.append(part(nodes.slice(next, next + SLICE_NODES)));
      next += SLICE_NODES;
      void content.offsetHeight;
    } while (next < nodes.length && performance.now() < until);
    return Math.min(next, nodes.length);
  }

  // Puts the parts before `before` in front of the page's first ones, keeping what the view
  // shows where it is; the index of the first node put in.
  function prependSome(content, nodes, before, until) {
    const anchor = content.firstElementChild;
    let top = anchor.getBoundingClientRect().top;
    do {
      const from = Math.max(0, before - SLICE_NODES);
      content.prepend(part(nodes.slice(from, before)));
      before = from;
      const moved = anchor.getBoundingClientRect().top - top;
      if (moved) window.scrollBy({ top: moved, behavior: 'instant' });
      top = anchor.getBoundingClientRect().top;
    } while (before > 0 && performance.now() < until);
    return before;
  }

  // Puts the render's top-level nodes into the page; a long document in slices of time, starting
  // with the part that holds the scroll line, so that neither it nor its render after every edit
  // holds the page or moves the view. Resolves with whether the render is still the latest once
  // all of its text is in.
  async function showText(renderId, content, nodes) {
    if (nodes.length <= LONG_DOCUMENT) {
      content.replaceChildren(...nodes);
      scrollToLine(state.scrollLine, false);
      return true;
    }
    let first = 0;
    nodes.forEach((node, i) => {
      const line = node.nodeType === Node.ELEMENT_NODE ? node.getAttribute('data-line') : null;
      if (line !== null && Number(line) <= state.scrollLine) first = i - (i % SLICE_NODES);
    });
    content.replaceChildren();
    let next = appendSome(content, nodes, first, performance.now() + SLICE_MS);
    let before = first;
    scrollToLine(state.scrollLine, false);
    while (next < nodes.length || before > 0) {
      await nextTask();
      if (renderId !== state.renderId) return false;
      const until = performance.now() + SLICE_MS;
      if (next < nodes.length) next = appendSome(content, nodes, next, until);
      if (before > 0 && performance.now() < until) before = prependSome(content, nodes, before, until);
    }
    return true;
  }

  // Documents are parsed here, where nothing loads and nothing runs.
  const inert = document.implementation.createHTMLDocument('');

  // The document's body as nodes of the inert document: the document's own HTML sanitised, svg
  // drawings in place, images, tasks, callouts and heading ids done.
  function build(body) {
    const env = { drawings: [] };
    const tokens = md.parse(body, env);
    const raw = holdsRawHtml(tokens);
    const holder = inert.createElement('div');
    marking = raw;
    try {
      holder.innerHTML = md.renderer.render(tokens, md.options, env);
    } finally {
      marking = false;
    }
    if (raw) {
      sanitizeRawHtml(holder);
      for (const node of holder.querySelectorAll(`[${MADE}]`)) node.removeAttribute(MADE);
    }
    for (const node of holder.querySelectorAll(`[${MADE}-drawing]`)) {
      node.append(env.drawings[Number(node.getAttribute(`${MADE}-drawing`))]);
      node.removeAttribute(`${MADE}-drawing`);
    }
    fixImages(holder);
    decorateTasks(holder);
    makeCallouts(holder);
    addHeadingIds(holder);
    const fragment = inert.createDocumentFragment();
    moveChildren(holder, fragment);
    return fragment;
  }

  // Renders the request; the promise it returns settles when all of the text is in the page.
  // Formulas and diagrams are drawn after that.
  function render(request) {
    const renderId = ++state.renderId;
    state.assetBase = String(request.assetBase ?? '');
    state.noteFolder = String(request.noteFolder ?? '');
    state.scrollLine = Number(request.scrollLine) || 0;
    const dark = request.theme === 'dark';
    applyTheme(dark);
    const content = document.getElementById('content');
    let fragment;
    try {
      md = md || createRenderer();
      const { frontMatter, body } = splitFrontMatter(String(request.text ?? ''));
      fragment = build(body);
      if (frontMatter !== null && request.showFrontMatter !== false) fragment.prepend(frontMatterBlock(frontMatter));
    } catch (error) {
      content.replaceChildren(element(document, 'pre', 'render-error', `The preview failed: ${error && error.message}`));
      content.removeAttribute('aria-busy');
      return Promise.resolve();
    }
    content.setAttribute('aria-busy', 'true');
    const formulas = formulasOf(fragment);
    // A few formulas are typeset before the text shows, so that a render after an edit doesn't
    // flash their source; more would hold the text back.
    if (formulas.list.length <= FORMULAS_WITH_TEXT) typesetSome(formulas, performance.now() + SLICE_MS);
    return showText(renderId, content, [...fragment.childNodes]).then((current) => {
      if (current) finishRender(renderId, dark, formulas);
    });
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

  // Scrolls to the last block at or before the line that shows (of blocks on one line, the
  // first), or to the top; only the candidates' boxes are asked for.
  function scrollToLine(line, flash) {
    const candidates = [];
    for (const node of document.querySelectorAll('#content [data-line]')) {
      const at = Number(node.getAttribute('data-line'));
      if (at <= line) candidates.push({ at, node });
    }
    candidates.sort((a, b) => b.at - a.at);
    const best = candidates.find(({ node }) => node.getClientRects().length);
    if (best) scrollToElement(best.node, flash);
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

  // Every click in the document that could lead somewhere becomes a message to the host, and
  // the page itself never follows it: links of the text, of SVG drawings and diagrams, image maps.
  function onClick(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !target.closest('#content')) return;
    const middle = event.type === 'auxclick';
    if (middle && event.button !== 1) return;
    const box = !middle && target.closest('input.task-list-item-checkbox');
    if (box) {
      event.preventDefault();
      const item = box.closest('li[data-line]');
      if (item) post({ type: 'task', line: Number(item.dataset.line) });
      return;
    }
    const copy = !middle && target.closest('a.copy-image');
    if (copy) {
      event.preventDefault();
      post({ type: 'copyImage', href: copy.getAttribute('href') });
      return;
    }
    const link = target.closest('a, area');
    const img = target.closest('img');
    if (img && !link) {
      if (middle) return;
      event.preventDefault();
      post({ type: 'image', src: img.getAttribute('src') || '', raw: img.dataset.raw || '' });
      return;
    }
    if (!link) return;
    event.preventDefault();
    event.stopPropagation();
    const href = linkAddress(link);
    if (href === null) return;
    if (href.startsWith('#')) scrollToAnchor(href.slice(1));
    else post({ type: 'link', href });
  }

  // A gantt chart opens its tasks' links itself; a click makes that a link message too.
  function openWindow(url) {
    if (navigator.userActivation && navigator.userActivation.isActive) post({ type: 'link', href: String(url ?? '') });
    return null;
  }

  let scrollTimer = 0;
  function onScroll() {
    clearTimeout(scrollTimer);
    scrollTimer = setTimeout(() => post({ type: 'scroll', line: firstVisibleLine() }), 120);
  }

  mermaid.initialize(MERMAID);
  window.open = openWindow;
  document.addEventListener('click', onClick, true);
  document.addEventListener('auxclick', onClick, true);
  window.addEventListener('scroll', onScroll, { passive: true });
  document.addEventListener('DOMContentLoaded', () => post({ type: 'ready' }));

  window.MD = Object.freeze({ render, scrollToLine });
})();
