"use strict";
// What the browser test and the browser benchmark share: Chromium through
// playwright-core, the project's own server, the native capture's frames,
// PNG decoding, the browser's CPU time and a hidden tab.
const { chromium } = require("playwright-core");
const { spawn, execFileSync } = require("child_process");
const http = require("http");
const fs = require("fs");
const os = require("os");
const path = require("path");
const zlib = require("zlib");

const FRAME_BYTES = 320 * 200 * 3;

// Debian's chromium, found on PATH (or CHROMIUM); --no-sandbox only as root.
function launch() {
  const executablePath = process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  return chromium.launch({ executablePath, args: os.userInfo().uid === 0 ? ["--no-sandbox"] : [] });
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

// The native capture's raw RGB24 frames of the whole show: every frame's
// hash, and the frames of the timeline numbers in `keep`.
function captureFrames(captureBinary, keep) {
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
        if (keep.includes(hashes.length)) kept.set(hashes.length, Buffer.from(pending.subarray(at, at + FRAME_BYTES)));
      }
      pending = pending.subarray(at);
    });
    child.on("error", reject);
    child.on("close", (status) => (status === 0 && pending.length === 0 ? resolve({ hashes, kept }) : reject(new Error("capture failed: " + status))));
  });
}

// A folder served by the project's own server; resolves to its address and process.
function serve(folder, isolated = true) {
  const args = [path.join(__dirname, "../../platform/web/serve.js"), folder, "0"];
  if (!isolated) args.push("--no-isolation");
  const child = spawn(process.execPath, args, { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    child.stdout.once("data", (d) => {
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(String(d));
      m ? resolve({ url: m[0], child }) : reject(new Error("server said: " + d));
    });
    child.on("error", reject);
  });
}

// A host of our own in front of `url` (a server of serve()): every answer
// as that server gives it, with `headers` added, as a host with a policy of
// its own sends them. Resolves to its address and a function that ends it.
function withHeaders(url, headers) {
  const target = new URL(url);
  const front = http.createServer((req, res) => {
    const ask = http.request({ host: target.hostname, port: target.port, path: req.url, method: req.method,
                               headers: { ...req.headers, host: target.host } }, (answer) => {
      res.writeHead(answer.statusCode, { ...answer.headers, ...headers });
      answer.pipe(res);
    });
    ask.on("error", () => res.destroy());
    req.pipe(ask);
  });
  return new Promise((resolve) => front.listen(0, "127.0.0.1", () =>
    resolve({ url: `http://127.0.0.1:${front.address().port}/`, close: () => { front.close(); front.closeAllConnections(); } })));
}

// A PNG (8-bit RGB or RGBA, not interlaced) as rows of RGB.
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

// The share of one core the browser's processes take over `seconds` of wall time.
async function cpuShare(page, seconds) {
  const before = cpuSeconds(), start = process.hrtime.bigint();
  await page.waitForTimeout(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  return (cpuSeconds() - before) / wall;
}

// Waits until fn(arg), run in the page or frame, is true, asking every
// `polling` ms; as Playwright's waitForFunction, which evaluates a string in
// the page and so fails under a policy without 'unsafe-eval'.
async function until(target, fn, arg = null, { timeout = 30000, polling = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await target.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${String(fn).slice(0, 200)}`);
    await new Promise((resolve) => setTimeout(resolve, polling));
  }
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

module.exports = { FRAME_BYTES, launch, fnv1a64, captureFrames, serve, withHeaders, until, decodePng, cpuSeconds, cpuShare, setHidden };
