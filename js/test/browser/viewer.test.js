// The viewer in Debian's chromium, headless, driven by playwright-core: a
// .zyp of a real mesh with defects (a generated one without the corpus) is
// opened through the file picker; the counts, the share and the defect
// summary shown are the program's console text, "Save as STL" gives the
// program's unpacked bytes, the drawing is no blank page (defect facets in
// colour) and its screenshot is saved. A damaged file shows the program's
// message. Skipped without chromium, the program or the node packages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { defectLines, findCorpus, findProgram, generatedMeshes, jsDir, repoRoot, runProgram, scratchDir } from '../support.js';

function findChromium() {
  // ZYNTRAX_CHROMIUM names the browser (one that does not exist: none).
  if (process.env.ZYNTRAX_CHROMIUM) return fs.existsSync(process.env.ZYNTRAX_CHROMIUM) ? process.env.ZYNTRAX_CHROMIUM : null;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // not on PATH
    }
  }
  return null;
}

let playwright = null;
try {
  playwright = await import('playwright-core');
} catch {
  // npm ci has not run
}
const chromium = findChromium();
const program = findProgram();
const skip = (!chromium && 'chromium not found') || (!playwright && 'playwright-core not installed (npm ci)') ||
  (!program && 'program not built');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };

// The package folder over HTTP on 127.0.0.1, as `python3 -m http.server` serves it.
async function serve(root) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let file = path.join(root, decodeURIComponent(url.pathname));
    if (!file.startsWith(root)) { res.statusCode = 403; res.end(); return; }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!fs.existsSync(file)) { res.statusCode = 404; res.end(); return; }
    res.setHeader('Content-Type', TYPES[path.extname(file)] ?? 'application/octet-stream');
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// The mesh to show: a real one with defects, else a generated one.
function chooseMesh(dir) {
  const corpus = findCorpus();
  const real = corpus.find((f) => /ADIS16480/.test(f));
  if (real) {
    fs.copyFileSync(real, path.join(dir, 'mesh.stl'));
    return 'ADIS16480';
  }
  fs.writeFileSync(path.join(dir, 'mesh.stl'), generatedMeshes().turned);
  return 'turned';
}

test('the viewer shows the program\'s counts and defects of a .zyp, saves its STL, and draws it', { skip, timeout: 120000 }, async (t) => {
  const dir = scratchDir('browser');
  const which = chooseMesh(dir);
  const pack = runProgram(program, ['mesh.stl', 'mesh.zyp'], dir).stdout.toString('latin1');
  assert.equal(runProgram(program, ['mesh.zyp', 'back.stl'], dir).status, 0);
  // A .zyp keeps no stored normals: its defects are those of its unpacked STL.
  fs.copyFileSync(path.join(dir, 'back.stl'), path.join(dir, 'again.stl'));
  const again = runProgram(program, ['again.stl', 'again.zyp'], dir).stdout.toString('latin1');
  const expected = {
    facets: pack.match(/Facets (\d+),/)[1],
    vertices: pack.match(/Vertices (\d+),/)[1],
    share: `${pack.match(/flen \d+ \(([\d.]+)%\)/)[1]}% of binary STL`,
    size: `${fs.statSync(path.join(dir, 'mesh.zyp')).size} bytes`,
    defects: defectLines(again).join('\n') || 'none',
  };
  assert.notEqual(expected.defects, 'none', 'the mesh shown has defects');

  const server = await serve(jsDir);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zyntrax-chromium-'));
  const context = await playwright.chromium.launchPersistentContext(profile, {
    executablePath: chromium,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1100, height: 700 },
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/viewer/`);
    await page.waitForSelector('body[data-state=ready]');
    await page.setInputFiles('#file', path.join(dir, 'mesh.zyp'));
    await page.waitForSelector('body[data-state=loaded]');
    const text = async (id) => (await page.textContent(`#${id}`)).trim();
    assert.deepEqual({
      facets: await text('f-facets'),
      vertices: await text('f-vertices'),
      share: await text('f-share'),
      size: await text('f-size'),
      defects: await text('f-defects'),
    }, expected);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    assert.ok(fs.readFileSync(await download.path()).equals(fs.readFileSync(path.join(dir, 'back.stl'))),
      'Save as STL differs from the program\'s unpack');

    // The drawing: the canvas's pixels, once a frame has been drawn.
    await page.waitForTimeout(300);
    const pixels = await page.evaluate(() => {
      const gl = document.querySelector('#view canvas');
      const c = document.createElement('canvas');
      c.width = gl.width;
      c.height = gl.height;
      const g = c.getContext('2d');
      g.drawImage(gl, 0, 0);
      const data = g.getImageData(0, 0, c.width, c.height).data;
      let background = 0, coloured = 0, grey = 0;
      for (let i = 0; i < data.length; i += 4) {
        const [r, gr, b] = [data[i], data[i + 1], data[i + 2]];
        if (r === 0x2a && gr === 0x2e && b === 0x37) ++background;
        else if (Math.max(r, gr, b) - Math.min(r, gr, b) > 60) ++coloured;
        else ++grey;
      }
      return { total: data.length / 4, background, coloured, grey };
    });
    const shotDir = process.env.ZYNTRAX_SCREENSHOT_DIR ?? dir;
    fs.mkdirSync(shotDir, { recursive: true });
    const shot = path.join(shotDir, `viewer-${which}.png`);
    await page.screenshot({ path: shot });
    assert.ok(fs.statSync(shot).size > 10000);
    t.diagnostic(`screenshot: ${shot}`);
    t.diagnostic(`mesh ${which}: ${JSON.stringify(pixels)}`);
    assert.ok(pixels.background < pixels.total * 0.97, 'the mesh covers some of the view');
    assert.ok(pixels.coloured > pixels.total * 0.002, 'defect facets are drawn in colour');

    // Orbit, zoom and fit: a drag and the wheel change the drawing, "Fit to
    // view" brings the first one back.
    const drawing = () => page.evaluate(() => document.querySelector('#view canvas').toDataURL());
    const first = await drawing();
    const box = await page.locator('#view canvas').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 120, box.y + box.height / 2 + 40, { steps: 5 });
    await page.mouse.up();
    await page.mouse.wheel(0, 400);
    // The page draws on its next animation frame: the drawing is awaited.
    const awaitDrawing = async (same) => {
      for (let k = 0; k < 50; ++k) {
        if ((await drawing() === first) === same) return true;
        await page.waitForTimeout(100);
      }
      return false;
    };
    assert.ok(await awaitDrawing(false), 'orbit and zoom change the view');
    await page.click('#fit');
    assert.ok(await awaitDrawing(true), 'fit to view gives the first view again');

    // A file dropped on the page is opened as one picked.
    const grid = fs.readFileSync(path.join(dir, 'back.stl')).toString('base64');
    await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'dropped.stl'));
      document.getElementById('view').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, grid);
    await page.waitForFunction(() => document.getElementById('f-name').textContent.startsWith('dropped.stl'));
    await page.waitForSelector('body[data-state=loaded]');
    assert.equal(await text('f-facets'), expected.facets);

    // A damaged file: the program's message.
    await page.setInputFiles('#file', path.join(repoRoot, 'tests', 'fixtures', 'damaged', 'index_equals_nvertices.zyp'));
    await page.waitForSelector('body[data-state=failed]');
    assert.equal(await text('status'), 'index_equals_nvertices.zyp: Damaged ZYP file');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  fs.rmSync(dir, { recursive: true });
});

// The viewer as npm packs it, installed beside three: the folder that holds
// node_modules is served, and the page finds both its modules and three.
test('the packed viewer works from an installed package', { skip, timeout: 120000 }, async () => {
  const dir = scratchDir('packed');
  const packed = execFileSync('npm', ['pack', '--silent', '--pack-destination', dir], { cwd: jsDir, encoding: 'utf8' }).trim();
  const modules = path.join(dir, 'site', 'node_modules');
  fs.mkdirSync(path.join(modules, 'zyntrax'), { recursive: true });
  execFileSync('tar', ['-xzf', path.join(dir, packed), '-C', path.join(modules, 'zyntrax'), '--strip-components=1']);
  fs.cpSync(path.join(jsDir, 'node_modules', 'three'), path.join(modules, 'three'), { recursive: true });
  // Nothing but the package's own files is in it.
  assert.ok(!fs.existsSync(path.join(modules, 'zyntrax', 'test')));
  assert.ok(!fs.existsSync(path.join(modules, 'zyntrax', 'node_modules')));
  fs.writeFileSync(path.join(dir, 'grid.stl'), generatedMeshes().grid);
  assert.equal(runProgram(program, ['grid.stl', 'grid.zyp'], dir).status, 0);

  const server = await serve(path.join(dir, 'site'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zyntrax-chromium-'));
  const context = await playwright.chromium.launchPersistentContext(profile, {
    executablePath: chromium,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/node_modules/zyntrax/viewer/`);
    await page.waitForSelector('body[data-state=ready]');
    await page.setInputFiles('#file', path.join(dir, 'grid.zyp'));
    await page.waitForSelector('body[data-state=loaded]');
    assert.equal((await page.textContent('#f-facets')).trim(), '2400');
  } finally {
    await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  fs.rmSync(dir, { recursive: true });
});
