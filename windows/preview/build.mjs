// Fills vendor/ from node_modules and writes the program's asset table into a build folder.
//   node build.mjs --out <folder>   (without --out only vendor/ is filled)
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, 'node_modules');

const KATEX_FACES = [
  'AMS-Regular', 'Caligraphic-Bold', 'Caligraphic-Regular', 'Fraktur-Bold', 'Fraktur-Regular',
  'Main-Bold', 'Main-BoldItalic', 'Main-Italic', 'Main-Regular', 'Math-BoldItalic', 'Math-Italic',
  'SansSerif-Bold', 'SansSerif-Italic', 'SansSerif-Regular', 'Script-Regular', 'Size1-Regular',
  'Size2-Regular', 'Size3-Regular', 'Size4-Regular', 'Typewriter-Regular',
];

// [asset name, source relative to node_modules]; the page's own files come first.
const VENDOR = [
  ['vendor/markdown-it.min.js', 'markdown-it/dist/browser/markdown-it.umd.min.js'],
  ['vendor/markdown-it-footnote.min.js', 'markdown-it-footnote/dist/markdown-it-footnote.min.js'],
  ['vendor/markdown-it-task-lists.min.js', 'markdown-it-task-lists/dist/markdown-it-task-lists.min.js'],
  ['vendor/dompurify/purify.min.js', 'dompurify/dist/purify.min.js'],
  ['vendor/dompurify/LICENSE', 'dompurify/LICENSE'],
  ['vendor/dompurify/README.md', 'dompurify/README.md'],
  ['vendor/hljs/highlight.min.js', '@highlightjs/cdn-assets/highlight.min.js'],
  ['vendor/hljs/github.min.css', '@highlightjs/cdn-assets/styles/github.min.css'],
  ['vendor/hljs/github-dark.min.css', '@highlightjs/cdn-assets/styles/github-dark.min.css'],
  ['vendor/hljs/LICENSE', '@highlightjs/cdn-assets/LICENSE'],
  ['vendor/katex/katex.min.js', 'katex/dist/katex.min.js'],
  ['vendor/katex/katex.min.css', 'katex/dist/katex.min.css'],
  ['vendor/katex/LICENSE', 'katex/LICENSE'],
  ...KATEX_FACES.flatMap((face) => ['ttf', 'woff', 'woff2'].map((ext) =>
    [`vendor/katex/fonts/KaTeX_${face}.${ext}`, `katex/dist/fonts/KaTeX_${face}.${ext}`])),
  ['vendor/mermaid.min.js', 'mermaid/dist/mermaid.min.js'],
  ['vendor/github-markdown-light.css', 'github-markdown-css/github-markdown-light.css'],
  ['vendor/github-markdown-dark.css', 'github-markdown-css/github-markdown-dark.css'],
  ['vendor/LICENSE-github-markdown-css.txt', 'github-markdown-css/license'],
  ['vendor/LICENSE-markdown-it-footnote.txt', 'markdown-it-footnote/LICENSE'],
  ['vendor/LICENSE-markdown-it-task-lists.txt', 'markdown-it-task-lists/LICENSE'],
  ['vendor/LICENSE-markdown-it.txt', 'markdown-it/LICENSE'],
  ['vendor/LICENSE-mermaid.txt', 'mermaid/LICENSE'],
];

const PAGE = ['README.md', 'index.html', 'preview.css', 'preview.js', 'inline.html', 'inline.js'];

/// The asset rows in table order: { name, file } with file an absolute path.
export function assetList() {
  return [...PAGE, ...VENDOR.map(([name]) => name)].map((name) => ({ name, file: path.join(here, name) }));
}

/// 16 lowercase hex digits: SHA-256 over each row's name, a NUL, its size (8 bytes, little
/// endian) and its bytes, in table order, cut to the first 64 bits.
export function assetStamp(rows) {
  const hash = createHash('sha256');
  for (const { name, data } of rows) {
    const size = Buffer.alloc(8);
    size.writeBigUInt64LE(BigInt(data.length));
    hash.update(name, 'utf8').update(Buffer.of(0)).update(size).update(data);
  }
  return hash.digest('hex').slice(0, 16);
}

function sha256(file) {
  return createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// npm ci when node_modules is missing or was installed from another lock file.
function ensureModules() {
  const lock = path.join(here, 'package-lock.json');
  const marker = path.join(modules, '.quorbel-lock-sha256');
  const want = sha256(lock);
  if (fs.existsSync(marker) && fs.readFileSync(marker, 'utf8') === want) return;
  execFileSync('npm', ['ci', '--ignore-scripts', '--no-audit', '--no-fund', '--loglevel=error'],
    { cwd: here, stdio: 'inherit', env: { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' } });
  fs.writeFileSync(marker, want);
}

function copyVendor() {
  fs.rmSync(path.join(here, 'vendor'), { recursive: true, force: true });
  for (const [name, source] of VENDOR) {
    const from = path.join(modules, source);
    if (!fs.existsSync(from)) throw new Error(`missing ${source} (is package-lock.json installed?)`);
    const to = path.join(here, name);
    fs.mkdirSync(path.dirname(to), { recursive: true });
    fs.copyFileSync(from, to);
  }
}

function cString(text) {
  return '"' + text.replace(/[\\"]/g, '\\$&') + '"';
}

/// Writes preview_assets.cpp, preview_assets_blob.cpp and preview_assets.bin into out from the
/// files as they are now; returns { rows, bytes, stamp }.
// The bytes go into one blob that the assembler includes whole (.incbin), so the compiler never
// parses megabytes of literals; the C++ side holds only names, offsets and sizes.
export function writeTable(out) {
  const rows = assetList().map(({ name, file }) => ({ name, data: fs.readFileSync(file) }));
  const stamp = assetStamp(rows);
  fs.mkdirSync(out, { recursive: true });
  const blob = path.resolve(out, 'preview_assets.bin');
  fs.writeFileSync(blob, Buffer.concat(rows.map((r) => r.data)));

  let offset = 0;
  const table = rows.map(({ name, data }) => {
    const line = `    {${cString(name)}, {preview_blob + ${offset}, ${data.length}}},`;
    offset += data.length;
    return line;
  });
  // Alone in its file, so that switching sections can't disturb code the compiler emits.
  const blobCpp = `// Generated by windows/preview/build.mjs; do not edit. Asset set ${stamp}.
#if defined(_WIN32)
#define QUORBEL_BLOB_SECTION ".section .rdata,\\"dr\\"\\n"
#define QUORBEL_BLOB_END ".text\\n"
#else
#define QUORBEL_BLOB_SECTION ".pushsection .rodata\\n"
#define QUORBEL_BLOB_END ".popsection\\n"
#endif

__asm__(QUORBEL_BLOB_SECTION
        ".globl quorbel_preview_blob\\n"
        ".balign 16\\n"
        "quorbel_preview_blob:\\n"
        ".incbin " ${JSON.stringify(cString(blob))} "\\n"
        ".byte 0\\n"
        QUORBEL_BLOB_END);
`;
  const cpp = `// Generated by windows/preview/build.mjs; do not edit.
#include "views/preview_assets.h"

extern "C" const unsigned char preview_blob[] __asm__("quorbel_preview_blob");

namespace {
const PreviewAsset kAssets[] = {
${table.join('\n')}
};
}  // namespace

std::span<const PreviewAsset> preview_assets() { return kAssets; }

std::string_view preview_asset_stamp() { return "${stamp}"; }
`;
  fs.writeFileSync(path.join(out, 'preview_assets_blob.cpp'), blobCpp);
  fs.writeFileSync(path.join(out, 'preview_assets.cpp'), cpp);
  return { rows: rows.length, bytes: offset, stamp };
}

function main(argv) {
  const at = argv.indexOf('--out');
  if (at >= 0 && !argv[at + 1]) throw new Error('usage: node build.mjs [--out <folder>]');
  ensureModules();
  copyVendor();
  if (at < 0) return;
  const { rows, bytes, stamp } = writeTable(argv[at + 1]);
  console.log(`preview assets: ${rows} rows, ${bytes} bytes, stamp ${stamp}`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (e) {
    console.error(`build.mjs: ${e.message}`);
    process.exit(1);
  }
}
