"use strict";
// The browser version in Debian's chromium, driven through playwright-core:
//   node browser_test.js WEB_FOLDER CAPTURE_BINARY
// WEB_FOLDER holds site/ (the served page), papermoons.html (the single
// file) and papermoons.csp (the policy the single file needs). Served with
// the isolation headers under a strict Content-Security-Policy, served
// without them, and as the single file from file://: every frame of the
// whole show hashes as the native capture's frames do, and a tab in the
// background draws nothing; keys and the timeline bar seek exactly; the single file plays the same under its own policy.
// Screenshots show the picture as large as the window at 4:3, enlarged as
// the window player does; the caption, the icon, every way it cannot start
// (each with its words on the picture), <iframe>s on another site (plain,
// sandboxed, in a cross-origin isolated host) behave, and axe-core finds
// nothing in any state. The capture tool's animated WebP and APNG play in an
// <img> (animated.js). Exits 1 on any failure.
const { execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const zlib = require("zlib");
const crypto = require("crypto");
const { launch, launchTabs, fnv1a64, captureFrames, serve, withHeaders, until, decodePng, expectedPixel } = require("./support.js");
const controls = require("./controls.js");
const { animatedPictures } = require("./animated.js");

const [web, captureBinary] = process.argv.slice(2).map((p) => path.resolve(p));
const site = path.join(web, "site");
const single = path.join(web, "papermoons.html");
const SINGLE_LIMIT = 100 * 1000;
// What a careful archive site sends, and what the site form must play under as it is.
const STRICT_POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";
const SITE_FILES = ["index.html", "papermoons-icon.png", "papermoons.css", "papermoons.js", "papermoons.wasm"];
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

// The page's frames hashed against the native capture's: the whole show,
// or up to timeline frame `stop`.
async function wholeShow(browser, url, kind, capture, { isolated = false, stop = null } = {}) {
  const page = await browser.newPage();
  await page.goto(url + "?test" + (stop ? "&stop=" + stop : ""));
  await until(page, () => self.paperMoons && (paperMoons.ended || paperMoons.stopped || paperMoons.error), null,
                             { timeout: 600000, polling: 1000 });
  const probe = await page.evaluate(() => ({ error: paperMoons.error, isolated: paperMoons.isolated, hashes: paperMoons.hashes }));
  if (stop) {
    await page.close();
    const { hashes: native } = await capture;
    const frames = probe.hashes.flatMap(([first, count, hash]) => Array(count).fill(hash));
    const same = frames.length >= stop && frames.every((h, i) => h === native[i]);
    check(probe.error === null && same, `${kind}: its first ${frames.length} frames (to ${stop}) equal the native capture's ${probe.error || ""}`);
    return;
  }
  // The caption comes back in half a second.
  const shows = await until(page, () => getComputedStyle(document.getElementById("caption")).opacity === "1", null, { timeout: 5000 })
    .then(() => true, () => false);
  const end = { again: !(await page.evaluate(() => document.getElementById("again").hidden)), caption: shows };
  await page.close();
  check(probe.error === null, `${kind}: the whole show ran without an error ${probe.error || ""}`);
  check(probe.isolated === isolated, `${kind}: crossOriginIsolated is ${probe.isolated}`);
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
      await until(page, (n) => self.paperMoons && (paperMoons.drawn >= n || paperMoons.error) &&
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

// A page playing in real time, its tab sent to the background behind
// another (driven over the DevTools protocol, so the tab is really hidden):
// it draws nothing; in front again, it goes on where it was. Returns what the
// page asked for as it started, under Playwright, which sees its requests.
async function hiddenAndShown(browser, tabs, url, kind) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const requests = recordRequests(page);
  await page.goto(url + "?from=30");
  await until(page, () => self.paperMoons && (paperMoons.drawn > 2170 || paperMoons.error), null, { timeout: 60000 });
  await page.close();
  const tab = await tabs.open(url + "?from=30");
  await tab.until("self.paperMoons && (paperMoons.drawn > 2170 || paperMoons.error !== null)", 60000);
  check(await tab.evaluate("paperMoons.error === null"), `${kind}: plays from 30 s`);
  await tab.behind();
  const hidden = await tab.until("document.visibilityState === 'hidden'", 10000).then(() => true, () => false);
  const atHide = await tab.evaluate("paperMoons.drawn");
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const whileHidden = await tab.evaluate("paperMoons.drawn");
  await tab.front();
  await tab.until(`document.visibilityState === 'visible' && paperMoons.drawn > ${whileHidden}`, 60000);
  const afterShow = await tab.evaluate("paperMoons.drawn");
  await tab.close();
  check(hidden && whileHidden === atHide, `${kind}: behind another tab it is hidden and draws no frame (frame ${atHide}, then ${whileHidden})`);
  // The fire changes every frame: the first frame drawn after is at most the
  // render-ahead (100 ms, 7 frames) and a few refreshes on.
  check(afterShow > atHide && afterShow - atHide < 20, `${kind}: in front again, it goes on where it was (frame ${atHide}, then ${afterShow})`);
  return requests;
}

async function caption(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const opacity = () => page.evaluate(() => getComputedStyle(document.getElementById("caption")).opacity);
  await page.goto(url);
  check((await opacity()) === "1", "the caption shows at the start");
  await until(page, () => getComputedStyle(document.getElementById("caption")).opacity === "0", null, { timeout: 10000 });
  const box = await page.evaluate(() => { const r = document.getElementById("screen").getBoundingClientRect(); return [r.width, r.height]; });
  check(box[0] === 960 && box[1] === 720, "while it plays the caption is gone and the picture keeps 960x720");
  await page.mouse.move(600, 300);
  await page.mouse.move(640, 360);
  await until(page, () => getComputedStyle(document.getElementById("caption")).opacity === "1", null, { timeout: 5000 });
  check(true, "moving the pointer brings the caption back");
  check(await page.isVisible("#fullscreen"), "a page of its own offers fullscreen");
  await page.close();
}

// The icon is the desktop icon's square of the title fire, shrunk to 32x32
// by pm_make_icon from the native frame: inside the single file as a data:
// address, beside the served page as a file.
async function icon(browser, singleUrl, siteUrl, captureDir) {
  const frame = path.join(captureDir, "fire.rgb"), want = path.join(captureDir, "icon.png");
  execFileSync(captureBinary, ["-q", "-ss", "34.3", "-t", "0.01", frame]);
  execFileSync(path.join(path.dirname(captureBinary), "data", "pm_make_icon"), [frame, "320", "200", "100", "76", "122", "32", want]);
  const expected = decodePng(fs.readFileSync(want));
  const same = (png) => { const got = decodePng(png); return got.width === 32 && got.height === 32 && got.rgb.equals(expected.rgb); };
  const page = await browser.newPage();
  await page.goto(singleUrl + "?test&stop=1");
  const href = await page.evaluate(() => document.querySelector("link[rel=icon]").href);
  await page.goto(siteUrl + "?test&stop=1");
  const siteHref = await page.evaluate(() => document.querySelector("link[rel=icon]").href);
  const served = await (await page.request.get(siteHref)).body();
  await page.close();
  const m = /^data:image\/png;base64,(.+)$/.exec(href);
  check(m !== null && same(Buffer.from(m[1], "base64")), "the single file's icon is inside it, pm_make_icon's 32x32 of the title fire at 34.3 s: " + href.slice(0, 40));
  check(siteHref === siteUrl + "papermoons-icon.png" && same(served), "the served page's icon is the same picture, as papermoons-icon.png: " + siteHref);
}

// Where a notice stands and what the page offers beside it: the notice
// shown, its centre, the picture's centre and size, the buttons shown.
const lookAtNotice = (page) => page.evaluate(() => {
  const n = [...document.querySelectorAll(".notice")].find((e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility === "visible");
  const r = n && n.getBoundingClientRect(), s = document.getElementById("screen").getBoundingClientRect();
  return { text: n ? n.textContent : "", centre: n ? [r.x + r.width / 2, r.y + r.height / 2] : null,
           screen: [s.x + s.width / 2, s.y + s.height / 2, s.width, s.height],
           buttons: [...document.querySelectorAll("button")].filter((b) => b.getClientRects().length > 0).length };
});
// A notice centred on the picture, and the picture where it belongs.
function onPicture(seen, width, height) {
  const w = 4 * Math.floor(Math.min(width / 4, height / 3));
  return seen.centre !== null && Math.abs(seen.centre[0] - seen.screen[0]) <= 1 && Math.abs(seen.centre[1] - seen.screen[1]) <= 1 &&
         seen.screen[2] === w && seen.screen[3] === (w * 3) / 4 && Math.abs(seen.screen[0] - width / 2) <= 1 && Math.abs(seen.screen[1] - height / 2) <= 1;
}

// Without JavaScript, WebAssembly or Web Workers: a notice where the
// picture would be, naming only what is missing, and no button.
async function cannotPlay(browser, url) {
  for (const [what, target] of [["served", url], ["the single file", "file://" + single]]) {
    const context = await browser.newContext({ javaScriptEnabled: false, viewport: { width: 1280, height: 720 } });
    let page = await context.newPage();
    await page.goto(target);
    await page.waitForTimeout(3500); // past the moment the notice for a script that never ran would show
    let seen = await lookAtNotice(page);
    await context.close();
    check(/needs JavaScript/.test(seen.text) && onPicture(seen, 1280, 720) && seen.buttons === 0,
          `${what}, without JavaScript: only its notice stands centred on the 960x720 picture, no button (${JSON.stringify(seen)})`);
    for (const [lacks, remove] of [["WebAssembly", () => { delete window.WebAssembly; }], ["Web Workers", () => { delete window.Worker; }],
                                   ["WebAssembly and Web Workers", () => { delete window.WebAssembly; delete window.Worker; }]]) {
      page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
      await page.addInitScript(remove);
      await page.goto(target);
      seen = await lookAtNotice(page);
      await page.close();
      check(seen.text === `This page needs a browser with ${lacks}; this one lacks ${lacks.includes(" and ") ? "them" : "it"}.` &&
            onPicture(seen, 1280, 720) && seen.buttons === 0,
            `${what}, without ${lacks}: the notice names just that, centred, no button (${JSON.stringify(seen)})`);
    }
  }
}

// A page that must play in a frame: its probe says it drew and had no error.
async function framePlays(frame) {
  await until(frame, () => self.paperMoons && (paperMoons.drawn > 0 || paperMoons.error), null, { timeout: 30000 });
  return frame.evaluate(() => ({ drawn: paperMoons.drawn, error: paperMoons.error, button: !document.getElementById("fullscreen").hidden,
                                 box: [document.getElementById("screen").getBoundingClientRect().width,
                                       document.getElementById("screen").getBoundingClientRect().height] }));
}

// In an <iframe> of another site: it plays; fullscreen is offered, and works,
// only where the frame allows it. Sandboxed without allow-same-origin, the
// served page says on the picture that it cannot play there; with it, it
// plays, and so does the single file without it. A host that is cross-origin isolated frames it from another origin.
async function embedded(browser, singleUrl, siteUrl, folder) {
  fs.writeFileSync(path.join(folder, "embed.html"), `<!DOCTYPE html><title>another site</title>
<iframe id="allowed" src="${singleUrl}" width="640" height="480" allow="fullscreen"></iframe>
<iframe id="plain" src="${singleUrl}" width="640" height="480"></iframe>
<iframe id="sandboxed" src="${siteUrl}" width="640" height="480" sandbox="allow-scripts"></iframe>
<iframe id="sandboxed-same" src="${siteUrl}" width="640" height="480" sandbox="allow-scripts allow-same-origin"></iframe>
<iframe id="sandboxed-single" src="${singleUrl}" width="640" height="480" sandbox="allow-scripts"></iframe>\n`);
  fs.writeFileSync(path.join(folder, "isolated.html"), `<!DOCTYPE html><title>an isolated site</title>
<iframe id="show" src="${siteUrl}" style="border: 0; width: 100%; aspect-ratio: 4 / 3" allow="fullscreen" title="Paper Moons"></iframe>\n`);
  const other = await serve(folder, false), isolatedHost = await serve(folder, true);
  try {
    let page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    await page.goto(other.url.replace("127.0.0.1", "localhost") + "embed.html");
    for (const id of ["plain", "allowed"]) {
      const frame = await (await page.$("#" + id)).contentFrame();
      const state = await framePlays(frame);
      check(state.drawn > 0 && state.error === null && state.box[0] === 640 && state.box[1] === 480,
            `in an <iframe> of another site (${id}): plays at 640x480 (${JSON.stringify(state)})`);
      check(state.button === (id === "allowed"), `the <iframe> ${id === "allowed" ? "with" : "without"} allow="fullscreen" ${id === "allowed" ? "offers" : "hides"} the fullscreen button`);
      if (id === "allowed") {
        const caption = await controls.captionWhole(frame);
        check(caption.width === 640 && caption.inside && caption.whole,
              `in a 640 px frame with its fullscreen button the caption's text and controls are whole: ${JSON.stringify(caption)}`);
        await frame.click("#fullscreen");
        await until(frame, () => document.fullscreenElement !== null, null, { timeout: 10000 });
        check(true, "its fullscreen button takes the frame to fullscreen");
        await frame.evaluate(() => document.exitFullscreen());
      }
    }
    let frame = await (await page.$("#sandboxed")).contentFrame();
    await until(frame, () => self.paperMoons && paperMoons.error, null, { timeout: 30000 });
    const seen = await lookAtNotice(frame);
    check(/cannot play in this frame/.test(seen.text) && onPicture(seen, 640, 480) && seen.buttons === 0,
          `the served page in a frame sandboxed with allow-scripts only: its notice on the picture, no button (${JSON.stringify(seen)})`);
    let state = await framePlays(await (await page.$("#sandboxed-same")).contentFrame());
    check(state.drawn > 0 && state.error === null, `sandboxed with allow-scripts allow-same-origin, it plays (${JSON.stringify(state)})`);
    state = await framePlays(await (await page.$("#sandboxed-single")).contentFrame());
    check(state.drawn > 0 && state.error === null, `the single file, which fetches nothing, plays sandboxed with allow-scripts only (${JSON.stringify(state)})`);
    await page.close();

    // The host on localhost, the page on 127.0.0.1: another origin.
    page = await browser.newPage({ viewport: { width: 800, height: 700 } });
    await page.goto(isolatedHost.url.replace("127.0.0.1", "localhost") + "isolated.html");
    frame = await (await page.$("#show")).contentFrame();
    const framed = await framePlays(frame);
    const host = await page.evaluate(() => ({ isolated: self.crossOriginIsolated, box: [document.getElementById("show").clientWidth,
                                                                                      document.getElementById("show").clientHeight] }));
    await page.close();
    check(host.isolated && framed.drawn > 0 && framed.error === null,
          `a cross-origin isolated host of another origin frames the served page and it plays (${JSON.stringify({ host, framed })})`);
    check(host.box[1] === Math.round((host.box[0] * 3) / 4) && framed.box[0] === host.box[0] && framed.box[1] === host.box[1],
          `the responsive frame (width: 100%; aspect-ratio: 4 / 3) is 4:3 and the picture fills it (${JSON.stringify({ host, framed })})`);
  } finally {
    other.child.kill();
    isolatedHost.child.kill();
  }
}

// Every way the page can fail to start: its words on the picture, which
// name what failed and never "undefined"; no button; and for the site's
// owner the cause in the console.
async function failuresShown(browser, url) {
  const broken = Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 2, 9, 1, 3, 0x65, 0x6e, 0x76, 1, 0x78, 0, 0]);
  const wasm = (body, status = 200) => ["**/papermoons.wasm", (route) => route.fulfill({ status, contentType: "application/wasm", body })];
  // The page's own script, then a missing one as its worker.
  const noWorkerScript = () => { let n = 0; return ["**/papermoons.js", (route) => (n++ === 0 ? route.continue() : route.fulfill({ status: 404, body: "" }))]; };
  // [what, policy, route, the words expected, the console's cause expected]
  const cases = [
    ["a policy that blocks the worker", STRICT_POLICY + "; worker-src 'none'", null,
     /^The show cannot start: this site's security policy blocks the part of the page that plays it\.$/, /directive worker-src/],
    ["a policy that blocks the module's download", STRICT_POLICY + "; connect-src 'none'", null,
     /^The show cannot start: this site's security policy blocks the download of the show itself\.$/, /directive connect-src/],
    ["a policy without WebAssembly", "default-src 'self'", null,
     /^The show cannot start: this site's security policy does not allow WebAssembly, which the show is made of\.$/, /directive script-src.*wasm-eval/],
    ["a policy that blocks the script", "default-src 'self'; script-src 'none'", null,
     /^The show cannot start: the page's script did not load\.$/, null],
    ["the script missing", null, ["**/papermoons.js", (route) => route.fulfill({ status: 404, body: "" })],
     /^The show cannot start: the page's script did not load\.$/, null],
    ["the worker's script missing", null, noWorkerScript(),
     /^The show cannot start: the part of the page that plays it could not be loaded\.$/, /papermoons\.js is missing or was refused/],
    ["the module missing", null, wasm("", 404), /^The show cannot start: its file papermoons\.wasm is missing from this site\.$/, /404/],
    ["the module refused", null, wasm("", 500), /^The show cannot start: this site did not send its file papermoons\.wasm \(error 500\)\.$/, /500/],
    ["the module not downloaded", null, ["**/papermoons.wasm", (route) => route.abort("connectionreset")],
     /^The show cannot start: its file papermoons\.wasm could not be downloaded\.$/, /could not be fetched/],
    ["the module damaged", null, wasm(Buffer.from("not a module")), /^The show cannot start: the show's program \(papermoons\.wasm\) is damaged\.$/, /compiled/],
    // A module whose import nothing supplies fails inside the worker.
    ["an error in the worker", null, wasm(broken), /^The show stopped because of an error inside it\.$/, /in its worker: .*LinkError/],
  ];
  for (const [what, policy, route, words, cause] of cases) {
    const front = policy ? await withHeaders(url, { "Content-Security-Policy": policy }) : null;
    const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    const logged = [];
    page.on("console", (m) => { if (m.type() === "error" && m.text().startsWith("Paper Moons: ")) logged.push(m.text()); });
    if (route) await page.route(...route);
    await page.goto(front ? front.url : url);
    // The page's notice, or the style sheet's for a script that never ran.
    await until(page, () => (self.paperMoons && paperMoons.error !== null) ||
                            (document.getElementById("unstarted") !== null &&
                             getComputedStyle(document.getElementById("unstarted")).visibility === "visible"), null, { timeout: 30000 });
    await page.waitForTimeout(200);
    const seen = await lookAtNotice(page);
    await page.close();
    if (front) front.close();
    check(words.test(seen.text) && !/undefined/.test(seen.text) && onPicture(seen, 1280, 720) && seen.buttons === 0,
          `${what}: its words on the picture, no button (${JSON.stringify(seen)})`);
    if (cause) check(logged.length === 1 && cause.test(logged[0]), `${what}: the console names the cause: ${logged.join(" | ")}`);
  }

  // The served page opened from the disk cannot fetch its module, and says
  // so in a viewer's words, with nothing to press.
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto("file://" + path.join(site, "index.html"));
  await until(page, () => self.paperMoons && paperMoons.error !== null, null, { timeout: 30000 });
  const seen = await lookAtNotice(page);
  await page.close();
  check(/plays only from a web server.*single-file version.*plays from the disk/.test(seen.text) && onPicture(seen, 1280, 720) && seen.buttons === 0,
        "the served page opened from the disk says it must be served or the single file played, no button: " + JSON.stringify(seen));
}

// axe-core in every state the page can be in: nothing to report.
async function accessible(browser, url) {
  const source = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  const audit = async (what, page) => {
    await page.evaluate(source);
    const result = await page.evaluate(() => axe.run(document, { resultTypes: ["violations"] }));
    const found = result.violations.map((v) => `${v.id} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`);
    check(found.length === 0, `axe-core, ${what}: no violation ${found.join("; ")}`);
  };
  const states = [
    ["playing", { width: 1280, height: 720 }, "?from=30", () => paperMoons.drawn > 2100],
    ["playing, the caption hidden", { width: 1280, height: 720 }, "?from=30",
     () => getComputedStyle(document.getElementById("caption")).opacity === "0"],
    ["at the end", { width: 1280, height: 720 }, "?test&from=205", () => paperMoons.ended && !document.getElementById("again").hidden],
    ["at phone size", { width: 390, height: 844, isMobile: true }, "?from=30", () => paperMoons.drawn > 2100],
    ["unable to start", { width: 1280, height: 720 }, "", () => paperMoons.error !== null, "**/papermoons.wasm"],
  ];
  // [what, viewport, address, ready, a file made missing, reduced motion, keys pressed once it is ready]
  states.push(["paused, the timeline shown", { width: 1280, height: 720 }, "?from=30", () => paperMoons.drawn > 2100, null, false, ["k"]],
              ["a control focused from the keyboard", { width: 1280, height: 720 }, "?from=30",
               () => getComputedStyle(document.getElementById("caption")).opacity === "0", null, false, ["Tab", "Tab"]],
              ["waiting for Play, with reduced motion", { width: 1280, height: 720 }, "", () => paperMoons.draws > 0, null, true],
              ["paused at phone size", { width: 390, height: 844, isMobile: true }, "?from=30", () => paperMoons.drawn > 2100, null, false, ["k"]]);
  for (const [what, viewport, query, ready, missing, reduce, keys] of states) {
    const page = await browser.newPage({ viewport });
    if (reduce) await page.emulateMedia({ reducedMotion: "reduce" });
    if (missing) await page.route(missing, (route) => route.fulfill({ status: 404, body: "" }));
    await page.goto(url + query);
    await until(page, ready, null, { timeout: 120000 });
    for (const key of keys || []) await page.keyboard.press(key);
    if (keys) await page.waitForTimeout(700);
    await audit(what, page);
    await page.close();
  }
  // Without JavaScript: the page as a browser without it builds it (its
  // <noscript> notice parsed as elements, the style sheet's notice for a
  // script that never ran not displayed). axe-core needs JavaScript, so it
  // audits that page rebuilt from this one's own elements.
  const context = await browser.newContext({ javaScriptEnabled: false, viewport: { width: 1280, height: 720 } });
  let page = await context.newPage();
  await page.goto(url);
  const built = await page.evaluate(() => {
    const unstarted = document.getElementById("unstarted");
    const shown = getComputedStyle(unstarted).display !== "none";
    unstarted.remove();
    document.querySelectorAll("script").forEach((e) => e.remove());
    document.querySelectorAll("noscript").forEach((e) => e.replaceWith(...e.childNodes));
    return { shown, html: "<!DOCTYPE html>\n" + document.documentElement.outerHTML };
  });
  await context.close();
  check(!built.shown && /<main>[\s\S]*<p class="notice">This page needs JavaScript/.test(built.html),
        "without JavaScript only the <noscript> notice is displayed, inside main");
  page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.route(url, (route) => route.fulfill({ status: 200, contentType: "text/html", body: built.html }));
  await page.goto(url);
  await audit("without JavaScript", page);
  await page.close();
}

// The single file's policy, beside it, names the hashes of its script and
// its style sheet as they are.
function singlePolicy() {
  const text = fs.readFileSync(single, "utf8");
  const hash = (inline) => `'sha256-${crypto.createHash("sha256").update(inline, "utf8").digest("base64")}'`;
  const script = /<script>([\s\S]*?)<\/script>/.exec(text), style = /<style>([\s\S]*?)<\/style>/.exec(text);
  const policy = fs.readFileSync(path.join(web, "papermoons.csp"), "utf8").trim();
  check(script !== null && style !== null &&
        policy === `default-src 'self'; script-src ${hash(script[1])} 'wasm-unsafe-eval'; style-src ${hash(style[1])}; img-src data:; worker-src blob:`,
        "papermoons.csp beside the single file names its script's and style sheet's hashes: " + policy);
  return policy;
}

// The served folder holds only the site's files, nothing inline in its page.
function sizes() {
  const all = fs.readdirSync(site).filter((f) => fs.statSync(path.join(site, f)).isFile()).sort();
  check(JSON.stringify(all) === JSON.stringify(SITE_FILES), "the served folder holds exactly " + SITE_FILES.join(", ") + ": " + all.join(", "));
  const index = fs.readFileSync(path.join(site, "index.html"), "utf8");
  check(!/<style|<script>|\sstyle=|\son[a-z]+=|data:/i.test(index), "the served page holds no inline style, script, handler or data: address");
  const size = (f) => { const b = fs.readFileSync(f); return `${path.basename(f)} ${b.length} (gzip ${zlib.gzipSync(b, { level: 9 }).length})`; };
  const singleSize = fs.statSync(single).size;
  check(singleSize <= SINGLE_LIMIT, `the single file is ${singleSize} bytes, at most ${SINGLE_LIMIT}`);
  console.log(`measure: ${SITE_FILES.map((f) => size(path.join(site, f))).join(", ")}; ${size(single)}`);
}

// A page or browser that stops answering must fail the run, not hold it:
// the whole test takes a few minutes, so half an hour means it hangs.
const WATCHDOG_MINUTES = 30;
setTimeout(() => {
  console.log(`FAIL the browser test ended within ${WATCHDOG_MINUTES} minutes: it was stopped`);
  process.exit(1);
}, WATCHDOG_MINUTES * 60 * 1000).unref();

(async () => {
  check(fnv1a64(Buffer.from("")) === "cbf29ce484222325" && fnv1a64(Buffer.from("a")) === "af63dc4c8601ec8c" &&
        fnv1a64(Buffer.from("foobar")) === "85944171f73967e8", "FNV-1a 64 of '', 'a', 'foobar' as published");
  sizes();
  const policy = singlePolicy();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "pm-browser-"));
  const servers = [await serve(site, true), await serve(site, false), await serve(web, false)];
  // The isolated site under the strict policy; the single file under its own.
  const strict = await withHeaders(servers[0].url, { "Content-Security-Policy": STRICT_POLICY });
  const singleStrict = await withHeaders(servers[2].url, { "Content-Security-Policy": policy });
  const singleFile = "file://" + single;
  const browser = await launch();
  const tabs = await launchTabs();
  try {
    const capture = captureFrames(captureBinary, MOMENTS.map((m) => m.frame));
    capture.catch(() => {});
    await Promise.all([wholeShow(browser, strict.url, "with isolation, under the strict policy", capture, { isolated: true }),
                       screenshots(browser, servers[0].url, capture)]);
    await wholeShow(browser, servers[1].url, "without isolation", capture);
    await wholeShow(browser, singleFile, "the single file from file://", capture);
    await wholeShow(browser, singleStrict.url + "papermoons.html", "the single file under its policy", capture, { stop: 3000 });
    const served = await hiddenAndShown(browser, tabs, strict.url, "with isolation, under the strict policy");
    const asked = new Set(served.map((u) => u.slice(strict.url.length)));
    check(served.every((u) => u.startsWith(strict.url)) && ["?from=30", ...SITE_FILES.slice(1)].every((f) => asked.has(f)) &&
          [...asked].every((f) => f === "?from=30" || SITE_FILES.includes(f)),
          "served, the page asks for its own files (its worker is its script), nothing else: " + served.join(" "));
    await hiddenAndShown(browser, tabs, servers[1].url, "without isolation");
    const alone = await hiddenAndShown(browser, tabs, singleFile, "the single file from file://");
    check(alone.length === 1 && alone[0] === singleFile + "?from=30", "the single file asks for nothing but itself: " + alone.join(" "));
    await caption(browser, servers[0].url);
    await controls.seeking(browser, strict.url, captureBinary, scratch, check);
    await controls.seeking(browser, singleFile, captureBinary, scratch, check);
    await controls.seeking(browser, servers[0].url, captureBinary, scratch, check, { pageDraws: true });
    await controls.keyboardAndTouch(browser, servers[0].url, check);
    await controls.reducedMotion(browser, servers[0].url, captureBinary, scratch, check);
    await icon(browser, singleFile, servers[0].url, scratch);
    await cannotPlay(browser, servers[0].url);
    await embedded(browser, servers[2].url + "papermoons.html", servers[0].url, scratch);
    await failuresShown(browser, servers[0].url);
    await accessible(browser, servers[0].url);
    await animatedPictures(browser, captureBinary, scratch, check);
  } catch (e) {
    check(false, "the browser test ran to its end: " + (e.stack || e));
  } finally {
    await browser.close();
    await tabs.close();
    for (const s of servers) s.child.kill();
    strict.close();
    singleStrict.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  console.log(failures === 0 ? "browser test passed" : `browser test: ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
})();
