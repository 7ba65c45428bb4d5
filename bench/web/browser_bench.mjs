// Drives bench/web/index.html in headless chromium (Debian's, on PATH or
// ZYNTRAX_CHROMIUM) and prints the medians as a table. The repository is
// served on 127.0.0.1; the meshes are served from their own folder.
//
//   node bench/web/browser_bench.mjs mesh.zyp mesh.stl [runs]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from '../../js/node_modules/playwright-core/index.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const [zypPath, stlPath, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 5);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript' };
const files = { '/mesh.zyp': path.resolve(zypPath), '/mesh.stl': path.resolve(stlPath) };

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x').pathname;
  const file = files[url] ?? path.join(root, decodeURIComponent(url));
  if (!file.startsWith(root) && !Object.values(files).includes(file)) { res.statusCode = 403; res.end(); return; }
  if (!fs.existsSync(file) || fs.statSync(file).isDirectory()) { res.statusCode = 404; res.end(); return; }
  res.setHeader('Content-Type', TYPES[path.extname(file)] ?? 'application/octet-stream');
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zyntrax-bench-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.ZYNTRAX_CHROMIUM ?? execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
  headless: true,
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error(e.message));
  await page.goto(`${base}/bench/web/index.html?zyp=/mesh.zyp&stl=/mesh.stl&runs=${runs}`);
  await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 600000 });
  const results = await page.evaluate(() => window.benchResults);
  const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
  const stlTotal = median(results.stl.map((r) => r.total));
  console.log(`| shown through | bytes | fetch ms | parse ms | first frame ms | total ms (median of ${runs}) | against STL |`);
  console.log('|---|---:|---:|---:|---:|---:|---:|');
  for (const [name, r] of Object.entries(results)) {
    const m = (k) => median(r.map((x) => x[k])).toFixed(0);
    const label = { zyp: 'ZYPLoader', 'zyp indexed': 'ZYPLoader, indexed', stl: 'STLLoader' }[name];
    console.log(`| ${label} | ${r[0].bytes} | ${m('fetch')} | ${m('parse')} | ${m('draw')} | ${m('total')} | ` +
      `${(median(r.map((x) => x.total)) / stlTotal).toFixed(2)} |`);
  }
} finally {
  await context.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
