"use strict";
// The browser build in Debian's chromium, driven through playwright-core:
//   node browser_test.js SITE_FOLDER CAPTURE_BINARY
// Every frame of the whole show must hash as the native capture's frames do;
// screenshots at three moments must show the frame letterboxed at 4:3 with
// crisp blocks in the frame's colours; the page's failure messages must show.
// Also measures size and CPU and prints them. Exits 1 on any failure.
const { chromium } = require("playwright-core");
const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const zlib = require("zlib");

const [site, captureBinary] = process.argv.slice(2).map((p) => path.resolve(p));
const FRAME_BYTES = 320 * 200 * 3;
const SIZE_LIMIT = 100 * 1000;
// Timeline frames shown in the screenshots: 40 s, 125 s and 158 s of show time.
const MOMENTS = [
  { name: "title fire", frame: 2801 },
  { name: "lens", frame: 8751 },
  { name: "rings", frame: 11061 },
];

let failures = 0;
function check(ok, what) {
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failures++;
}

// 64-bit FNV-1a in four 16-bit limbs, written apart from the page's own.
function fnv1a64(bytes, from = 0, to = bytes.length) {
  let a = 0x2325, b = 0x8422, c = 0x9ce4, d = 0xcbf2; // 0xcbf29ce484222325, low limb first
  for (let i = from; i < to; i++) {
    a ^= bytes[i];
    // times 0x100000001b3 = 0x1b3 + 2^40: the limbs times 0x1b3 with their
    // carries, plus the low two limbs moved up by 40 bits.
    const m0 = a * 0x1b3, m1 = b * 0x1b3 + (m0 >>> 16);
    const m2 = c * 0x1b3 + (m1 >>> 16) + ((a & 0xff) << 8);
    const m3 = d * 0x1b3 + (m2 >>> 16) + (a >>> 8) + ((b & 0xff) << 8);
    a = m0 & 0xffff; b = m1 & 0xffff; c = m2 & 0xffff; d = m3 & 0xffff;
  }
  return [d, c, b, a].map((x) => x.toString(16).padStart(4, "0")).join("");
}

// The native capture's raw RGB24 frames: every frame's hash, and the frames
// the screenshots are compared with.
function captureFrames() {
  return new Promise((resolve, reject) => {
    const child = spawn(captureBinary, ["-q", "-"], { stdio: ["ignore", "pipe", "inherit"] });
    const hashes = [], kept = new Map();
    let pending = Buffer.alloc(0);
    child.stdout.on("data", (chunk) => {
      pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
      let at = 0;
      for (; at + FRAME_BYTES <= pending.length; at += FRAME_BYTES) {
        hashes.push(fnv1a64(pending, at, at + FRAME_BYTES));
        // Output frame j of a capture from time 0 shows timeline frame j + 1.
        const timelineFrame = hashes.length;
        if (MOMENTS.some((m) => m.frame === timelineFrame)) kept.set(timelineFrame, Buffer.from(pending.subarray(at, at + FRAME_BYTES)));
      }
      pending = pending.subarray(at);
    });
    child.on("error", reject);
    child.on("close", (status) => (status === 0 && pending.length === 0 ? resolve({ hashes, kept }) : reject(new Error("capture failed: " + status))));
  });
}

// The folder served by the project's own server; resolves to its address.
function serve(isolated) {
  const args = [path.join(__dirname, "../../platform/web/serve.js"), site, "0"];
  if (!isolated) args.push("--no-isolation");
  const child = spawn(process.execPath, args, { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    child.stdout.once("data", (d) => {
      const m = /http:\/\/localhost:\d+\//.exec(String(d));
      m ? resolve({ url: m[0], child }) : reject(new Error("server said: " + d));
    });
    child.on("error", reject);
  });
}

// A PNG screenshot (8-bit RGB or RGBA, not interlaced) as rows of RGB.
function decodePng(png) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at), type = png.toString("ascii", at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = data.readUInt32BE(0); height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0 || (data[9] !== 2 && data[9] !== 6)) throw new Error("unexpected PNG format");
      channels = data[9] === 2 ? 3 : 4;
    } else if (type === "IDAT") idat.push(data);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels, out = Buffer.alloc(width * height * 3);
  let prev = Buffer.alloc(stride), row = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? row[i - channels] : 0, up = prev[i], ul = i >= channels ? prev[i - channels] : 0;
      let p = 0;
      if (filter === 1) p = left;
      else if (filter === 2) p = up;
      else if (filter === 3) p = (left + up) >> 1;
      else if (filter === 4) {
        const e = left + up - ul, da = Math.abs(e - left), db = Math.abs(e - up), dc = Math.abs(e - ul);
        p = da <= db && da <= dc ? left : db <= dc ? up : ul;
      }
      row[i] = (line[i] + p) & 255;
    }
    for (let x = 0; x < width; x++) row.copy(out, (y * width + x) * 3, x * channels, x * channels + 3);
    [prev, row] = [row, prev];
  }
  return { width, height, rgb: out };
}

// CPU seconds of the browser's processes: every chromium process descended
// from this one.
function cpuSeconds() {
  const procs = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      procs.push({ pid: Number(entry), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]),
                   browser: /chrom/.test(stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"))) });
    } catch { /* gone meanwhile */ }
  }
  const parent = new Map(procs.map((p) => [p.pid, p.ppid]));
  const descends = (pid) => { for (let p = parent.get(pid); p; p = parent.get(p)) if (p === process.pid) return true; return false; };
  const ticks = procs.filter((p) => p.browser && descends(p.pid)).reduce((sum, p) => sum + p.ticks, 0);
  return ticks / Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
}

async function cpuShare(page, seconds) {
  const before = cpuSeconds(), start = process.hrtime.bigint();
  await page.waitForTimeout(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  return (cpuSeconds() - before) / wall;
}

// What the page's own hidden/shown handling sees when the tab goes to the
// background and comes back. Headless chromium never hides a page itself.
async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

async function wholeShow(browser, url, capture) {
  const page = await browser.newPage();
  await page.goto(url + "?test");
  await page.waitForFunction(() => paperMoons.ended || paperMoons.error, null, { timeout: 600000, polling: 1000 });
  const probe = await page.evaluate(() => ({ error: paperMoons.error, isolated: paperMoons.isolated, hashes: paperMoons.hashes }));
  check(await page.isVisible("#again"), "at the end the page offers " + JSON.stringify(await page.textContent("#again")));
  await page.close();
  check(probe.error === null, "the whole show ran in the page without an error " + (probe.error || ""));
  check(probe.isolated, "the page is cross-origin isolated with the two headers");
  // The page reports runs of equal timeline frames; expand them to one hash per frame.
  const web = [];
  let contiguous = true;
  for (const [first, count, hash] of probe.hashes) {
    if (first !== web.length + 1) contiguous = false;
    for (let k = 0; k < count; k++) web.push(hash);
  }
  const { hashes: native } = await capture;
  check(contiguous, "the page's frames run 1, 2, 3, ... without a gap");
  let firstDiff = -1;
  for (let i = 0; i < Math.max(web.length, native.length); i++) if (web[i] !== native[i]) { firstDiff = i; break; }
  check(native.length > 10000 && web.length === native.length,
        `the page showed ${web.length} timeline frames, the native capture has ${native.length}`);
  check(firstDiff < 0, firstDiff < 0 ? "every frame's FNV-1a hash equals the native capture's"
                                     : `frame ${firstDiff + 1} differs: page ${web[firstDiff]}, native ${native[firstDiff]}`);
}

async function screenshots(browser, url, capture) {
  const { kept } = await capture;
  // Two window shapes: wider than 4:3 (bars left and right) and taller (bars above and below).
  for (const viewport of [{ width: 1280, height: 800 }, { width: 700, height: 900 }]) {
    for (const moment of MOMENTS) {
      const label = `${moment.name} at ${viewport.width}x${viewport.height}`;
      const page = await browser.newPage({ viewport });
      await page.goto(url + "?test&stop=" + moment.frame);
      await page.waitForFunction((n) => paperMoons.drawn >= n || paperMoons.error, moment.frame, { timeout: 300000 });
      const box = await page.evaluate(() => { const r = document.getElementById("screen").getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
      const shot = decodePng(await page.screenshot());
      await page.close();
      const expected = kept.get(moment.frame);
      // A whole number of device pixels per column of the show, 4:3 overall.
      const scale = box.w / 320;
      check(Number.isInteger(scale) && scale >= 2 && Math.abs(box.h - (box.w * 3) / 4) < 1e-6 && Number.isInteger(box.x) && Number.isInteger(box.y),
            `${label}: canvas ${box.w}x${box.h} at (${box.x}, ${box.y}) is 4:3, ${scale} pixels per column`);
      check(Math.abs(box.x - (viewport.width - box.w) / 2) <= 1, `${label}: canvas centred across the window`);
      const bars = box.x > 0 ? "left and right" : "above and below";
      check(box.x + box.w <= viewport.width && box.y + box.h <= viewport.height, `${label}: canvas within the window`);
      // Black around: the bars beside the picture, and above it.
      let nonBlack = 0;
      const pixel = (x, y) => shot.rgb.subarray((y * shot.width + x) * 3, (y * shot.width + x) * 3 + 3);
      for (let y = 0; y < box.y + box.h; y++)
        for (let x = 0; x < shot.width; x++) {
          const inside = x >= box.x && x < box.x + box.w && y >= box.y;
          if (!inside && (pixel(x, y)[0] | pixel(x, y)[1] | pixel(x, y)[2])) nonBlack++;
        }
      check(nonBlack === 0, `${label}: black ${bars} and above the picture (${nonBlack} other pixels)`);
      // Crisp: every screen pixel shows exactly the colour of the show pixel
      // under it (rows whose edge falls near a screen pixel may take either
      // neighbour); so each show pixel is a block of equal screen pixels.
      let wrong = 0, checked = 0;
      const colours = new Set();
      for (let i = 0; i < 64000; i++) colours.add(expected.readUIntBE(i * 3, 3));
      for (let sy = 0; sy < box.h; sy++) {
        const pos = ((sy + 0.5) * 200) / box.h, row = Math.floor(pos), frac = pos - row;
        for (let sx = 0; sx < box.w; sx++) {
          const col = Math.floor(sx / scale);
          const got = pixel(box.x + sx, box.y + sy), want = expected.subarray((row * 320 + col) * 3, (row * 320 + col) * 3 + 3);
          if (!colours.has((got[0] << 16) | (got[1] << 8) | got[2])) { wrong++; continue; }
          if (frac < 0.1 || frac > 0.9) continue;
          checked++;
          if (!got.equals(want)) wrong++;
        }
      }
      check(wrong === 0 && checked > box.w * box.h * 0.7,
            `${label}: ${checked} screen pixels equal the native frame's colour under them, ${wrong} differ or blend`);
    }
  }
}

async function playing(browser, url, isolated) {
  const kind = isolated ? "with isolation" : "without isolation";
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  await page.waitForFunction(() => paperMoons.drawn > 70 || paperMoons.error, null, { timeout: 60000 });
  check(await page.evaluate((i) => paperMoons.isolated === i && paperMoons.error === null, isolated), `plays ${kind}`);
  const playShare = await cpuShare(page, 10);
  await setHidden(page, true);
  // A worker that is ended while it runs (the fallback without isolation)
  // gets two seconds from Chromium to finish; measure after them.
  await page.waitForTimeout(2500);
  const atHide = await page.evaluate(() => paperMoons.drawn);
  const hiddenShare = await cpuShare(page, 5);
  const whileHidden = await page.evaluate(() => paperMoons.drawn);
  await setHidden(page, false);
  await page.waitForFunction((n) => paperMoons.drawn > n, whileHidden, { timeout: 60000 });
  await page.waitForTimeout(1000);
  const afterShow = await page.evaluate(() => paperMoons.drawn);
  await page.close();
  check(whileHidden === atHide, `${kind}: no frame while hidden (frame ${atHide} stays)`);
  // 7.5 s hidden, then about a second of play: well short of the 525 frames
  // that a show carried on behind the tab would have moved.
  check(afterShow > atHide && afterShow - atHide < 250, `${kind}: resumes where it left off (frame ${atHide}, then ${afterShow})`);
  console.log(`measure: ${kind}, the browser's processes use ${(playShare * 100).toFixed(1)}% of one core while playing, ` +
              `${(hiddenShare * 100).toFixed(1)}% while hidden`);
}

// CPU while the heavier scenes play: every frame new.
async function busyScenes(browser, url) {
  for (const [name, from] of [["title fire", 30], ["rings", 150]]) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(url + "?from=" + from);
    await page.waitForFunction((n) => paperMoons.drawn > n || paperMoons.error, from * 70 + 70, { timeout: 60000 });
    const share = await cpuShare(page, 10);
    const drawn = await page.evaluate(() => paperMoons.drawn);
    await page.close();
    check(drawn > from * 70 + 500, `${name}: plays from ${from} s (frame ${drawn})`);
    console.log(`measure: with isolation, the browser's processes use ${(share * 100).toFixed(1)}% of one core during the ${name}`);
  }
}

async function failuresShown(browser, url) {
  // No WebAssembly: one plain sentence instead of a blank canvas.
  let page = await browser.newPage();
  await page.addInitScript(() => { delete window.WebAssembly; });
  await page.goto(url);
  let text = await page.textContent("#status");
  check(/needs a browser with WebAssembly and Web Workers/.test(text), "without WebAssembly the page says so: " + text);
  await page.close();

  // An error inside the worker (here: a module whose import nothing supplies) shows in the page.
  page = await browser.newPage();
  const broken = Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 2, 9, 1, 3, 0x65, 0x6e, 0x76, 1, 0x78, 0, 0]);
  await page.route("**/papermoons.wasm", (route) => route.fulfill({ status: 200, contentType: "application/wasm", body: broken }));
  await page.goto(url);
  await page.waitForFunction(() => paperMoons.error !== null, null, { timeout: 30000 });
  text = await page.textContent("#status");
  check(/The show stopped with an error: .+/.test(text), "an error in the worker shows in the page: " + text);
  await page.close();

  // Opened as a file: the module comes from the copy inside the script.
  page = await browser.newPage();
  await page.goto("file://" + path.join(site, "index.html"));
  await page.waitForFunction(() => paperMoons.error !== null || paperMoons.drawn > 0, null, { timeout: 30000 });
  text = await page.textContent("#status");
  const drawn = await page.evaluate(() => paperMoons.drawn);
  check(drawn > 0 && (await page.evaluate(() => paperMoons.error)) === null, "from file:// the page plays: " + (drawn > 0 ? "frame " + drawn : text));
  await page.close();
}

function sizes() {
  const files = ["index.html", "papermoons.js", "papermoons.wasm"];
  const all = fs.readdirSync(site).filter((f) => fs.statSync(path.join(site, f)).isFile()).sort();
  check(JSON.stringify(all) === JSON.stringify([...files].sort()), "the folder holds exactly " + files.join(", ") + ": " + all.join(", "));
  let raw = 0, gz = 0;
  const parts = files.map((f) => {
    const bytes = fs.readFileSync(path.join(site, f));
    const packed = zlib.gzipSync(bytes, { level: 9 }).length;
    raw += bytes.length; gz += packed;
    return `${f} ${bytes.length} (gzip ${packed})`;
  });
  check(raw <= SIZE_LIMIT, `size ${raw} bytes of at most ${SIZE_LIMIT}`);
  console.log(`measure: ${parts.join(", ")}; together ${raw} bytes, gzip ${gz}`);
}

(async () => {
  check(fnv1a64(Buffer.from("")) === "cbf29ce484222325" && fnv1a64(Buffer.from("a")) === "af63dc4c8601ec8c" &&
        fnv1a64(Buffer.from("foobar")) === "85944171f73967e8", "FNV-1a 64 of '', 'a', 'foobar' as published");
  sizes();
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  const args = os.userInfo().uid === 0 ? ["--no-sandbox"] : [];
  const servers = [await serve(true), await serve(false)];
  const browser = await chromium.launch({ executablePath, args });
  try {
    const capture = captureFrames();
    capture.catch(() => {});
    await Promise.all([wholeShow(browser, servers[0].url, capture), screenshots(browser, servers[0].url, capture)]);
    await playing(browser, servers[0].url, true);
    await busyScenes(browser, servers[0].url);
    await playing(browser, servers[1].url, false);
    await failuresShown(browser, servers[0].url);
  } catch (e) {
    check(false, "the browser test ran to its end: " + (e.stack || e));
  } finally {
    await browser.close();
    for (const s of servers) s.child.kill();
  }
  console.log(failures === 0 ? "browser test passed" : `browser test: ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
})();
