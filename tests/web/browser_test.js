"use strict";
// The browser version in Debian's chromium, driven through playwright-core:
//   node browser_test.js WEB_FOLDER CAPTURE_BINARY
// WEB_FOLDER holds site/ (the served page) and papermoons.html (the single
// file). Served with and without the isolation headers, and as the single
// file from file://: every frame of the whole show hashes as the native
// capture's frames do, and a hidden tab draws nothing. Screenshots show the
// picture as large as the window at 4:3, enlarged as the window player does;
// the caption, the icon, the fallbacks without JavaScript or WebAssembly and
// an <iframe> on another site behave. Exits 1 on any failure.
const { execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const zlib = require("zlib");
const { launch, fnv1a64, captureFrames, serve, decodePng, setHidden } = require("./support.js");

const [web, captureBinary] = process.argv.slice(2).map((p) => path.resolve(p));
const site = path.join(web, "site");
const single = path.join(web, "papermoons.html");
const SINGLE_LIMIT = 100 * 1000;
// Timeline frames shown in the screenshots: 40 s, 125 s and 158 s of show time.
const MOMENTS = [
  { name: "title fire", frame: 2801 },
  { name: "lens", frame: 8751 },
  { name: "rings", frame: 11061 },
];
// Window sizes and the picture each must get, worked out by hand: the
// largest 4:3 box of whole pixels, centred (left and top rounded down).
// The worker draws where the browser lets it; the last case is a browser
// that cannot hand a canvas to a worker, where the page draws.
const WINDOWS = [
  { width: 1280, height: 720, box: { x: 160, y: 0, w: 960, h: 720 }, moments: MOMENTS },
  { width: 700, height: 900, box: { x: 0, y: 187, w: 700, h: 525 }, moments: [MOMENTS[0]] },
  { width: 1920, height: 1080, box: { x: 240, y: 0, w: 1440, h: 1080 }, moments: [MOMENTS[2]] },
  { width: 1280, height: 800, box: { x: 108, y: 1, w: 1064, h: 798 }, moments: [] },
  { width: 700, height: 900, box: { x: 0, y: 187, w: 700, h: 525 }, moments: [MOMENTS[0]], pageDraws: true },
];

let failures = 0;
function check(ok, what) {
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failures++;
}

// The requests a page makes to the network or the disk (blob: and data: are neither).
function recordRequests(page) {
  const urls = [];
  page.on("request", (r) => { if (!/^(blob|data):/.test(r.url())) urls.push(r.url()); });
  return urls;
}

async function wholeShow(browser, url, kind, capture) {
  const page = await browser.newPage();
  await page.goto(url + "?test");
  await page.waitForFunction(() => self.paperMoons && (paperMoons.ended || paperMoons.error), null, { timeout: 600000, polling: 1000 });
  const probe = await page.evaluate(() => ({ error: paperMoons.error, isolated: paperMoons.isolated, hashes: paperMoons.hashes }));
  // The caption comes back in half a second.
  const shows = await page.waitForFunction(() => getComputedStyle(document.getElementById("caption")).opacity === "1", null, { timeout: 5000 })
    .then(() => true, () => false);
  const end = { again: !(await page.evaluate(() => document.getElementById("again").hidden)), caption: shows };
  await page.close();
  check(probe.error === null, `${kind}: the whole show ran without an error ${probe.error || ""}`);
  check(probe.isolated === (kind === "with isolation"), `${kind}: crossOriginIsolated is ${probe.isolated}`);
  check(end.again && end.caption, `${kind}: at the end the caption shows and the page offers "Play again"`);
  // The page reports runs of equal timeline frames; expand them to one hash per frame.
  const frames = [];
  let contiguous = true;
  for (const [first, count, hash] of probe.hashes) {
    if (first !== frames.length + 1) contiguous = false;
    for (let k = 0; k < count; k++) frames.push(hash);
  }
  const { hashes: native } = await capture;
  check(contiguous, `${kind}: the page's frames run 1, 2, 3, ... without a gap`);
  let firstDiff = -1;
  for (let i = 0; i < Math.max(frames.length, native.length); i++) if (frames[i] !== native[i]) { firstDiff = i; break; }
  check(native.length > 10000 && frames.length === native.length,
        `${kind}: the page showed ${frames.length} timeline frames, the native capture has ${native.length}`);
  check(firstDiff < 0, firstDiff < 0 ? `${kind}: every frame's FNV-1a hash equals the native capture's`
                                     : `${kind}: frame ${firstDiff + 1} differs: page ${frames[firstDiff]}, native ${native[firstDiff]}`);
}

// What a screen pixel must show: the frame enlarged by the smallest whole
// number n that reaches the box (nearest neighbour), then sampled linearly at
// the centre of each screen pixel, in floating point; the page works in
// 1/256 steps and rounds twice, hence a tolerance of 2.
function sampleAxis(screen, size, source) {
  const n = Math.ceil(size / source), v = Math.max(0, ((screen + 0.5) * source * n) / size - 0.5);
  const i0 = Math.floor(v);
  return { a: Math.floor(i0 / n), b: Math.floor(Math.min(i0 + 1, source * n - 1) / n), f: v - i0 };
}
function expectedPixel(frame, box, sx, sy) {
  const col = sampleAxis(sx, box.w, 320), row = sampleAxis(sy, box.h, 200);
  const at = (x, y, c) => frame[(y * 320 + x) * 3 + c];
  return [0, 1, 2].map((c) => {
    const top = at(col.a, row.a, c) * (1 - col.f) + at(col.b, row.a, c) * col.f;
    const bottom = at(col.a, row.b, c) * (1 - col.f) + at(col.b, row.b, c) * col.f;
    return top * (1 - row.f) + bottom * row.f;
  });
}

async function screenshots(browser, url, capture) {
  const { kept } = await capture;
  for (const win of WINDOWS) {
    for (const moment of win.moments.length ? win.moments : [null]) {
      const label = `${moment ? moment.name : "the start"} at ${win.width}x${win.height}${win.pageDraws ? ", drawn by the page" : ""}`;
      const page = await browser.newPage({ viewport: { width: win.width, height: win.height } });
      if (win.pageDraws) await page.addInitScript(() => { delete HTMLCanvasElement.prototype.transferControlToOffscreen; });
      await page.goto(url + (moment ? "?test&stop=" + moment.frame : ""));
      const box = await page.evaluate(() => { const r = document.getElementById("screen").getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
      check(JSON.stringify(box) === JSON.stringify(win.box),
            `${label}: the picture is ${box.w}x${box.h} at (${box.x}, ${box.y}), expected ${win.box.w}x${win.box.h} at (${win.box.x}, ${win.box.y})`);
      if (!moment) { await page.close(); continue; }
      await page.waitForFunction((n) => self.paperMoons && (paperMoons.drawn >= n || paperMoons.error) &&
                                  getComputedStyle(document.getElementById("caption")).opacity === "0", moment.frame, { timeout: 300000 });
      const drawnIn = await page.evaluate(() => paperMoons.drawnIn);
      check(drawnIn === (win.pageDraws ? "page" : "worker"), `${label}: drawn in the ${drawnIn}`);
      const shot = decodePng(await page.screenshot());
      await page.close();
      const frame = kept.get(moment.frame);
      const pixel = (x, y) => shot.rgb.subarray((y * shot.width + x) * 3, (y * shot.width + x) * 3 + 3);
      // Black all around the picture.
      let nonBlack = 0;
      for (let y = 0; y < shot.height; y++)
        for (let x = 0; x < shot.width; x++) {
          const inside = x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
          if (!inside && (pixel(x, y)[0] | pixel(x, y)[1] | pixel(x, y)[2])) nonBlack++;
        }
      check(nonBlack === 0, `${label}: black around the picture (${nonBlack} other pixels)`);
      let worst = 0, off = 0;
      for (let sy = 0; sy < box.h; sy++)
        for (let sx = 0; sx < box.w; sx++) {
          const got = pixel(box.x + sx, box.y + sy), want = expectedPixel(frame, box, sx, sy);
          const d = Math.max(...[0, 1, 2].map((c) => Math.abs(got[c] - want[c])));
          worst = Math.max(worst, d);
          if (d > 2) off++;
        }
      check(off === 0, `${label}: every screen pixel is the native frame enlarged and smoothed (${off} differ, by at most ${worst.toFixed(1)})`);
      // Where the enlargement is a whole number across, each show pixel is that many equal screen columns.
      if (box.w % 320 === 0) {
        const n = box.w / 320;
        let uneven = 0;
        for (let sy = 0; sy < box.h; sy++)
          for (let sx = 0; sx < box.w; sx++) if (!pixel(box.x + sx, box.y + sy).equals(pixel(box.x + sx - (sx % n), box.y + sy))) uneven++;
        check(uneven === 0, `${label}: every column of the show is ${n} equal screen columns (${uneven} differ)`);
      }
    }
  }
}

// The page's probe (window.paperMoons) exists once its script has run: each
// wait asks for it first, as a page on a busy machine may not have got there.

// A page playing in real time: hidden, it draws nothing; shown again, it
// goes on where it was. Served pages also show and hide their caption.
async function hiddenAndShown(browser, url, kind) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const requests = recordRequests(page);
  await page.goto(url + "?from=30");
  await page.waitForFunction(() => self.paperMoons && (paperMoons.drawn > 2170 || paperMoons.error), null, { timeout: 60000 });
  check(await page.evaluate(() => paperMoons.error === null), `${kind}: plays from 30 s`);
  await setHidden(page, true);
  const atHide = await page.evaluate(() => paperMoons.drawn);
  await page.waitForTimeout(3000);
  const whileHidden = await page.evaluate(() => paperMoons.drawn);
  await setHidden(page, false);
  await page.waitForFunction((n) => paperMoons.drawn > n, whileHidden, { timeout: 60000 });
  const afterShow = await page.evaluate(() => paperMoons.drawn);
  await page.close();
  check(whileHidden === atHide, `${kind}: no frame drawn while hidden (frame ${atHide} stays)`);
  // The fire changes every frame: the first frame drawn after is at most the
  // render-ahead (100 ms, 7 frames) and a few refreshes on.
  check(afterShow > atHide && afterShow - atHide < 20, `${kind}: shown again, it goes on where it was (frame ${atHide}, then ${afterShow})`);
  return requests;
}

async function caption(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const opacity = () => page.evaluate(() => getComputedStyle(document.getElementById("caption")).opacity);
  await page.goto(url);
  check((await opacity()) === "1", "the caption shows at the start");
  await page.waitForFunction(() => getComputedStyle(document.getElementById("caption")).opacity === "0", null, { timeout: 10000 });
  const box = await page.evaluate(() => { const r = document.getElementById("screen").getBoundingClientRect(); return [r.width, r.height]; });
  check(box[0] === 960 && box[1] === 720, "while it plays the caption is gone and the picture keeps 960x720");
  await page.mouse.move(600, 300);
  await page.mouse.move(640, 360);
  await page.waitForFunction(() => getComputedStyle(document.getElementById("caption")).opacity === "1", null, { timeout: 5000 });
  check(true, "moving the pointer brings the caption back");
  check(await page.isVisible("#fullscreen"), "a page of its own offers fullscreen");
  await page.close();
}

// The icon is the desktop icon's square of the title fire, shrunk to 32x32
// by pm_make_icon from the native frame.
async function icon(browser, url, captureDir) {
  const page = await browser.newPage();
  await page.goto(url + "?test&stop=1");
  const href = await page.evaluate(() => document.querySelector("link[rel=icon]").href);
  await page.close();
  const m = /^data:image\/png;base64,(.+)$/.exec(href);
  check(m !== null, "the page's icon is inside it, as a PNG: " + href.slice(0, 40));
  if (!m) return;
  const frame = path.join(captureDir, "fire.rgb"), want = path.join(captureDir, "icon.png");
  execFileSync(captureBinary, ["-q", "-ss", "34.3", "-t", "0.01", frame]);
  execFileSync(path.join(path.dirname(captureBinary), "data", "pm_make_icon"), [frame, "320", "200", "100", "76", "122", "32", want]);
  const got = decodePng(Buffer.from(m[1], "base64")), expected = decodePng(fs.readFileSync(want));
  check(got.width === 32 && got.height === 32 && got.rgb.equals(expected.rgb), "the icon equals pm_make_icon's 32x32 of the title fire at 34.3 s");
}

// Without JavaScript, or without WebAssembly: a notice where the picture
// would be, and no button.
async function cannotPlay(browser, url) {
  const look = async (page) => page.evaluate(() => {
    const n = [...document.querySelectorAll(".notice")].find((e) => e.getClientRects().length > 0);
    const r = n && n.getBoundingClientRect(), s = document.getElementById("screen").getBoundingClientRect();
    return { text: n ? n.textContent : "", centre: n ? [r.x + r.width / 2, r.y + r.height / 2] : null,
             screen: [s.x + s.width / 2, s.y + s.height / 2, s.width, s.height],
             buttons: [...document.querySelectorAll("button")].filter((b) => b.getClientRects().length > 0).length };
  });
  for (const [what, target] of [["served", url], ["the single file", "file://" + single]]) {
    const context = await browser.newContext({ javaScriptEnabled: false, viewport: { width: 1280, height: 720 } });
    let page = await context.newPage();
    await page.goto(target);
    let seen = await look(page);
    await context.close();
    const centred = (s) => s.centre && Math.abs(s.centre[0] - 640) <= 1 && Math.abs(s.centre[1] - 360) <= 1 &&
                           s.screen[0] === 640 && s.screen[1] === 360 && s.screen[2] === 960 && s.screen[3] === 720;
    check(/needs JavaScript/.test(seen.text) && centred(seen) && seen.buttons === 0,
          `${what}, without JavaScript: the notice stands centred on the 960x720 picture, no button (${JSON.stringify(seen)})`);
    page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    await page.addInitScript(() => { delete window.WebAssembly; });
    await page.goto(target);
    seen = await look(page);
    await page.close();
    check(/needs a browser with WebAssembly/.test(seen.text) && centred(seen) && seen.buttons === 0,
          `${what}, without WebAssembly: the notice stands centred, no button (${JSON.stringify(seen)})`);
  }
}

// In an <iframe> of another site: it plays; fullscreen is offered, and works,
// only where the frame allows it.
async function embedded(browser, singleUrl, folder) {
  fs.writeFileSync(path.join(folder, "embed.html"), `<!DOCTYPE html><title>another site</title>
<iframe id="allowed" src="${singleUrl}" width="640" height="480" allow="fullscreen"></iframe>
<iframe id="plain" src="${singleUrl}" width="640" height="480"></iframe>\n`);
  const other = await serve(folder, false);
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 600 } });
    await page.goto(other.url.replace("127.0.0.1", "localhost") + "embed.html");
    for (const id of ["plain", "allowed"]) {
      const frame = await (await page.$("#" + id)).contentFrame();
      await frame.waitForFunction(() => self.paperMoons && (paperMoons.drawn > 0 || paperMoons.error), null, { timeout: 30000 });
      const state = await frame.evaluate(() => ({ drawn: paperMoons.drawn, error: paperMoons.error,
                                                  button: !document.getElementById("fullscreen").hidden,
                                                  box: [document.getElementById("screen").getBoundingClientRect().width,
                                                        document.getElementById("screen").getBoundingClientRect().height] }));
      check(state.drawn > 0 && state.error === null && state.box[0] === 640 && state.box[1] === 480,
            `in an <iframe> of another site (${id}): plays at 640x480 (${JSON.stringify(state)})`);
      check(state.button === (id === "allowed"), `the <iframe> ${id === "allowed" ? "with" : "without"} allow="fullscreen" ${id === "allowed" ? "offers" : "hides"} the fullscreen button`);
      if (id === "allowed") {
        await frame.click("#fullscreen");
        await frame.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 10000 });
        check(true, "its fullscreen button takes the frame to fullscreen");
      }
    }
    await page.close();
  } finally {
    other.child.kill();
  }
}

async function failuresShown(browser, url) {
  // An error inside the worker (here: a module whose import nothing supplies) shows in the page.
  let page = await browser.newPage();
  const broken = Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 2, 9, 1, 3, 0x65, 0x6e, 0x76, 1, 0x78, 0, 0]);
  await page.route("**/papermoons.wasm", (route) => route.fulfill({ status: 200, contentType: "application/wasm", body: broken }));
  await page.goto(url);
  await page.waitForFunction(() => self.paperMoons && paperMoons.error !== null, null, { timeout: 30000 });
  let text = await page.textContent("#notice");
  check(/The show stopped with an error: .+/.test(text) && (await page.isVisible("#notice")), "an error in the worker shows in the page: " + text);
  await page.close();

  // The served page opened from the disk cannot fetch its module, and says what to do.
  page = await browser.newPage();
  await page.goto("file://" + path.join(site, "index.html"));
  await page.waitForFunction(() => self.paperMoons && paperMoons.error !== null, null, { timeout: 30000 });
  text = await page.textContent("#notice");
  check(/must be served.*papermoons\.html/.test(text), "the served page opened as a file says so: " + text);
  await page.close();
}

function sizes() {
  const files = ["index.html", "papermoons.js", "papermoons.wasm"];
  const all = fs.readdirSync(site).filter((f) => fs.statSync(path.join(site, f)).isFile()).sort();
  check(JSON.stringify(all) === JSON.stringify(files), "the served folder holds exactly " + files.join(", ") + ": " + all.join(", "));
  const size = (f) => { const b = fs.readFileSync(f); return `${path.basename(f)} ${b.length} (gzip ${zlib.gzipSync(b, { level: 9 }).length})`; };
  const singleSize = fs.statSync(single).size;
  check(singleSize <= SINGLE_LIMIT, `the single file is ${singleSize} bytes, at most ${SINGLE_LIMIT}`);
  console.log(`measure: ${files.map((f) => size(path.join(site, f))).join(", ")}; ${size(single)}`);
}

(async () => {
  check(fnv1a64(Buffer.from("")) === "cbf29ce484222325" && fnv1a64(Buffer.from("a")) === "af63dc4c8601ec8c" &&
        fnv1a64(Buffer.from("foobar")) === "85944171f73967e8", "FNV-1a 64 of '', 'a', 'foobar' as published");
  sizes();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "pm-browser-"));
  const servers = [await serve(site, true), await serve(site, false), await serve(web, false)];
  const singleFile = "file://" + single;
  const browser = await launch();
  try {
    const capture = captureFrames(captureBinary, MOMENTS.map((m) => m.frame));
    capture.catch(() => {});
    await Promise.all([wholeShow(browser, servers[0].url, "with isolation", capture),
                       screenshots(browser, servers[0].url, capture)]);
    await wholeShow(browser, servers[1].url, "without isolation", capture);
    await wholeShow(browser, singleFile, "the single file from file://", capture);
    const served = await hiddenAndShown(browser, servers[0].url, "with isolation");
    check(JSON.stringify(served) === JSON.stringify(["?from=30", "papermoons.js", "papermoons.wasm"].map((f) => servers[0].url + f)),
          "served, the page asks for its script and its module, nothing else: " + served.join(" "));
    await hiddenAndShown(browser, servers[1].url, "without isolation");
    const alone = await hiddenAndShown(browser, singleFile, "the single file from file://");
    check(alone.length === 1 && alone[0] === singleFile + "?from=30", "the single file asks for nothing but itself: " + alone.join(" "));
    await caption(browser, servers[0].url);
    await icon(browser, singleFile, scratch);
    await cannotPlay(browser, servers[0].url);
    await embedded(browser, servers[2].url + "papermoons.html", scratch);
    await failuresShown(browser, servers[0].url);
  } catch (e) {
    check(false, "the browser test ran to its end: " + (e.stack || e));
  } finally {
    await browser.close();
    for (const s of servers) s.child.kill();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  console.log(failures === 0 ? "browser test passed" : `browser test: ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
})();
