// Runs the preview page in headless Chromium, with both virtual hosts served from folders and a
// recorder standing in for the web view's message channel.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';
import { assetList } from '../build.mjs';

export const PREVIEW_HOST = 'quorbel-preview.local';
export const REPO_HOST = 'quorbel-repo.local';
export const ASSET_BASE = `https://${REPO_HOST}/`;
export const PAGE_URL = `https://${PREVIEW_HOST}/index.html`;

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.md': 'text/markdown',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.ttf': 'font/ttf', '.woff': 'font/woff', '.woff2': 'font/woff2',
};

function findChromium() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('chromium is not on PATH (apt-get install chromium)');
}

export async function launchBrowser() {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: findChromium(), headless: true, args });
}

/// A small RGB PNG of one colour with a darker frame, so that a loaded image is visible.
export function png(width, height, [r, g, b]) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const edge = x < 3 || y < 3 || x >= width - 3 || y >= height - 3;
      row.set(edge ? [r >> 1, g >> 1, b >> 1] : [r, g, b], 1 + x * 3);
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

/// A scratch repository folder: { relative path: text or bytes }.
export function makeRepo(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorbel-preview-repo-'));
  for (const [name, data] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), data);
  }
  return root;
}

function serveFile(route, file) {
  if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) return route.fulfill({ status: 404, body: '' });
  const type = TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
  return route.fulfill({ status: 200, headers: { 'content-type': type }, body: fs.readFileSync(file) });
}

/// Opens the page as the program would: only the asset table's files on the preview host and
/// repoRoot on the repository host. Every other request is refused and recorded in `outside`;
/// the repository host's are recorded in `repoRequests` (paths), windows opened in `popups`.
export async function openPreview(browser, { repoRoot = null, page: pageUrl = PAGE_URL, viewport } = {}) {
  const assets = new Map(assetList().map(({ name, file }) => [name, file]));
  const context = await browser.newContext({ viewport: viewport || { width: 900, height: 900 } });
  const outside = [];
  const repoRequests = [];
  const popups = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const name = decodeURIComponent(url.pathname.slice(1));
    if (url.protocol === 'https:' && url.host === PREVIEW_HOST) return serveFile(route, assets.get(name));
    if (url.protocol === 'https:' && url.host === REPO_HOST) {
      repoRequests.push(name + url.search);
      const file = repoRoot && path.resolve(repoRoot, name);
      return serveFile(route, file && file.startsWith(repoRoot + path.sep) ? file : null);
    }
    outside.push(url.href);
    return route.abort();
  });
  await context.addInitScript(() => {
    window.__messages = [];
    window.__violations = [];
    const webview = {
      postMessage: (message) => window.__messages.push(JSON.parse(JSON.stringify(message))),
      addEventListener() {},
      removeEventListener() {},
    };
    if (!window.chrome) Object.defineProperty(window, 'chrome', { value: {}, configurable: true });
    Object.defineProperty(window.chrome, 'webview', { value: webview, configurable: true });
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const page = await context.newPage();
  context.on('page', (opened) => popups.push(opened.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(pageUrl);
  await page.waitForFunction(() => window.__messages.some((m) => m.type === 'ready'));

  const preview = {
    page,
    outside,
    repoRequests,
    popups,
    errors,
    messages: () => page.evaluate(() => window.__messages),
    clearMessages: () => page.evaluate(() => { window.__messages.length = 0; }),
    violations: () => page.evaluate(() => window.__violations),
    /// Sends the request as the host's script does, with the host's defaults for missing keys.
    render: (request) => page.evaluate(`MD.render(${JSON.stringify({
      text: '', theme: 'light', noteFolder: '', assetBase: ASSET_BASE, scrollLine: 0, showFrontMatter: true, ...request,
    })});`),
    /// Waits until the render has drawn its formulas and diagrams.
    settled: (timeout = 120000) => page.waitForFunction(
      () => !document.getElementById('content').hasAttribute('aria-busy'), null, { timeout, polling: 50 }),
    waitForMessage: (type, timeout = 20000) => page.waitForFunction(
      (t) => window.__messages.some((m) => m.type === t), type, { timeout }),
    close: () => context.close(),
  };
  return preview;
}

/// The 0-based line of the first line of text that starts with prefix.
export function lineOf(text, prefix) {
  const line = text.split('\n').findIndex((l) => l.startsWith(prefix));
  if (line < 0) throw new Error(`no line starts with ${prefix}`);
  return line;
}

export function screenshotDir() {
  const dir = process.env.QUORBEL_SCREENSHOT_DIR || path.join(os.tmpdir(), 'quorbel-preview-screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}
