// The asset table the program is built with: its rows, its bytes, its stamp, and the page's files.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { assetList, assetStamp, writeTable } from '../build.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const page = path.dirname(here);
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'quorbel-preview-assets-'));
after(() => fs.rmSync(out, { recursive: true, force: true }));

const DUMP = `#include "views/preview_assets.h"
#include <cstdint>
#include <cstdio>
int main() {
  std::printf("%.*s\\n", int(preview_asset_stamp().size()), preview_asset_stamp().data());
  for (const PreviewAsset& a : preview_assets()) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : a.data) h = (h ^ c) * 16777619u;
    std::printf("%.*s %zu %08x\\n", int(a.name.size()), a.name.data(), a.data.size(), unsigned(h));
  }
}
`;

function fnv1a(bytes) {
  let h = 2166136261;
  for (const c of bytes) h = Math.imul(h ^ c, 16777619) >>> 0;
  return h.toString(16).padStart(8, '0');
}

test('the generated table holds every file, byte for byte, under its stamp', (t) => {
  try {
    execFileSync('g++', ['--version']);
  } catch {
    t.skip('no g++');
    return;
  }
  writeTable(out);
  fs.writeFileSync(path.join(out, 'dump.cpp'), DUMP);
  execFileSync('g++', ['-std=c++2b', '-Wall', '-Wextra', '-Werror', '-I', path.join(page, '..', 'src'),
    path.join(out, 'preview_assets.cpp'), path.join(out, 'preview_assets_blob.cpp'), path.join(out, 'dump.cpp'), '-o', path.join(out, 'dump')]);
  const [stamp, ...rows] = execFileSync(path.join(out, 'dump'), { encoding: 'utf8' }).trim().split('\n');

  const files = assetList().map(({ name, file }) => ({ name, data: fs.readFileSync(file) }));
  assert.deepEqual(rows, files.map(({ name, data }) => `${name} ${data.length} ${fnv1a(data)}`));
  assert.equal(rows.length, 87);
  assert.deepEqual(files.slice(0, 6).map((f) => f.name),
    ['README.md', 'index.html', 'preview.css', 'preview.js', 'inline.html', 'inline.js']);
  assert.equal(files.filter((f) => f.name.startsWith('vendor/katex/fonts/KaTeX_')).length, 60);
  assert.match(stamp, /^[0-9a-f]{16}$/);
  assert.equal(stamp, assetStamp(files));
});

test('the stamp changes with any byte or name of the set', () => {
  const rows = [{ name: 'a.txt', data: Buffer.from('xy') }, { name: 'b.txt', data: Buffer.from('z') }];
  const stamp = assetStamp(rows);
  const changed = [
    [{ name: 'a.txt', data: Buffer.from('xY') }, rows[1]],
    [{ name: 'a.txt', data: Buffer.from('x') }, { name: 'b.txt', data: Buffer.from('yz') }],
    [{ name: 'c.txt', data: rows[0].data }, rows[1]],
    [rows[1], rows[0]],
  ];
  for (const other of changed) assert.notEqual(assetStamp(other), stamp);
  assert.equal(assetStamp(rows.map((r) => ({ ...r }))), stamp);
});

test('the pages reference only files of the table, and declare the policy', () => {
  const names = new Set(assetList().map((a) => a.name));
  for (const file of ['index.html', 'inline.html']) {
    const html = fs.readFileSync(path.join(page, file), 'utf8');
    const refs = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
    assert.ok(refs.length > 0);
    assert.deepEqual(refs.filter((r) => !names.has(r)), [], file);
  }
  const index = fs.readFileSync(path.join(page, 'index.html'), 'utf8');
  assert.equal(/http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(index)[1],
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
    'img-src https://quorbel-repo.local data:; ' +
    "font-src 'self' data:; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'");
  const order = [...index.matchAll(/<(?:link rel="stylesheet"[^>]*href|script src)="([^"]+)"|<style id="custom-css">/g)]
    .map((m) => m[1] || 'custom css');
  assert.deepEqual(order, [
    'vendor/github-markdown-light.css', 'vendor/github-markdown-dark.css', 'vendor/hljs/github.min.css',
    'vendor/hljs/github-dark.min.css', 'vendor/katex/katex.min.css', 'preview.css', 'custom css',
    'vendor/markdown-it.min.js', 'vendor/markdown-it-footnote.min.js', 'vendor/markdown-it-task-lists.min.js',
    'vendor/dompurify/purify.min.js', 'vendor/katex/katex.min.js', 'vendor/hljs/highlight.min.js',
    'vendor/mermaid.min.js', 'preview.js',
  ]);
});
