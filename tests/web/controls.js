"use strict";
// The page's controls in Chromium: the keys and the timeline bar seek to
// exactly the native capture's frame, forward and back, paused and
// playing; the address follows the moment while paused; Tab reaches every
// control and shows it; a tap shows the caption; the end focuses "Play
// again"; the caption's text is never cut; reduced motion waits on the
// first page for a Play.
const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");
const { until, decodePng, expectedPixel } = require("./support.js");

const FRAMES = 16617; // the show's timeline frames, as the native capture counts them
const FIRST_PAGE = 254; // the first page of text at its fullest (after its fade-in of frames 2 to 253)
const CLOSING_PAGE = FRAMES - (105000 + 63 * 4000) / 1000 + 1; // the closing page's hold of 1.5 s, then 63 fade steps

// The native capture's frame k (on show from (k - 1) / 70 s), from a capture
// that starts at the first whole ms of it.
function nativeFrame(captureBinary, scratch, k) {
  const file = path.join(scratch, `frame-${k}.rgb`);
  execFileSync(captureBinary, ["-q", "-y", "-ss", `${Math.ceil(((k - 1) * 1000) / 70)}ms`, "--frames", "1", file]);
  return fs.readFileSync(file);
}

// The picture above the caption, and around the Play button if it is
// there, against the native frame, enlarged and smoothed.
async function pictureIs(page, frame) {
  const { box, top, gate } = await page.evaluate(() => {
    const r = document.getElementById("screen").getBoundingClientRect(), g = document.getElementById("gate").getBoundingClientRect();
    return { box: { x: r.x, y: r.y, w: r.width, h: r.height }, top: document.getElementById("caption").getBoundingClientRect().top,
             gate: [g.left - 1, g.top - 1, g.right + 1, g.bottom + 1] };
  });
  const shot = decodePng(await page.screenshot());
  let off = 0;
  for (let sy = 0; sy < Math.min(box.h, Math.floor(top) - box.y); sy++)
    for (let sx = 0; sx < box.w; sx++) {
      const x = box.x + sx, y = box.y + sy;
      if (x >= gate[0] && x < gate[2] && y >= gate[1] && y < gate[3]) continue;
      const at = ((box.y + sy) * shot.width + box.x + sx) * 3, want = expectedPixel(frame, box, sx, sy);
      if ([0, 1, 2].some((c) => Math.abs(shot.rgb[at + c] - want[c]) > 2)) off++;
    }
  return off;
}

const probe = (page) => page.evaluate(() => ({ frame: paperMoons.frame, paused: paperMoons.paused, run: paperMoons.run,
                                               settled: paperMoons.settled, error: paperMoons.error, hash: location.hash,
                                               draws: paperMoons.draws }));
const settled = (page) => until(page, () => paperMoons.settled === paperMoons.run, null, { timeout: 20000 });
// The frame a #t= address names: the one on show at that moment.
function addressFrame(hash) {
  const m = /^#t=(\d+):(\d\d)(?:\.(\d{1,3}))?$/.exec(hash);
  if (!m) return null;
  const ms = (Number(m[1]) * 60 + Number(m[2])) * 1000 + Number((m[3] || "").padEnd(3, "0"));
  return Math.floor((ms * 70) / 1000) + 1;
}

// pageDraws: in a browser that cannot hand the canvas to a worker, where the page draws.
async function seeking(browser, url, captureBinary, scratch, check, { pageDraws = false } = {}) {
  const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
  if (pageDraws) await page.addInitScript(() => { delete HTMLCanvasElement.prototype.transferControlToOffscreen; });
  await page.goto(url + "?from=30");
  await until(page, () => self.paperMoons && (paperMoons.drawn > 2110 || paperMoons.error), null, { timeout: 60000 });
  // Paused while it plays: the picture stays, the address names its frame.
  await page.keyboard.press("k");
  await page.waitForTimeout(300);
  let seen = await probe(page);
  let frame = addressFrame(seen.hash);
  const drawnIn = await page.evaluate(() => paperMoons.drawnIn);
  check(drawnIn === (pageDraws ? "page" : "worker"), `drawn in the ${drawnIn}`);
  check(seen.paused && frame === seen.frame && frame > 2100, `K pauses, and the address names the frame on show: ${JSON.stringify(seen)}`);
  let off = await pictureIs(page, nativeFrame(captureBinary, scratch, frame));
  check(off === 0, `paused, the picture is the native frame the address names (${frame}; ${off} pixels differ)`);
  const caption = await page.evaluate(() => [getComputedStyle(document.getElementById("caption")).opacity, document.getElementById("clock").textContent]);
  check(caption[0] === "1" && /^0:3\d \/ 3:57$/.test(caption[1]), `paused, the timeline and its clock show: ${caption}`);
  // Keys while paused, forward and back; each picture the native frame of that moment.
  const steps = [["5", 8309], ["ArrowLeft", 7959], ["l", 8659], ["Home", 1], ["End", CLOSING_PAGE], ["j", CLOSING_PAGE - 700],
                 ["9", 14956], ["2", 3324], ["ArrowRight", 3674], ["0", 1], ["ArrowLeft", 1]];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    await settled(page);
    seen = await probe(page);
    off = await pictureIs(page, nativeFrame(captureBinary, scratch, want));
    check(seen.frame === want && addressFrame(seen.hash) === want && off === 0,
          `paused, ${key} shows frame ${want} exactly: ${JSON.stringify(seen)}, ${off} pixels differ`);
  }
  // A click on the bar, then a drag along it.
  const bar = await page.evaluate(() => { const r = document.getElementById("timeline").getBoundingClientRect(); return [r.x, r.y + r.height / 2, r.width]; });
  await page.mouse.click(bar[0] + bar[2] * 0.7, bar[1]);
  await settled(page);
  seen = await probe(page);
  off = await pictureIs(page, nativeFrame(captureBinary, scratch, seen.frame));
  check(seen.frame > FRAMES * 0.6 && seen.frame < FRAMES * 0.8 && off === 0, `a click on the bar seeks there: ${JSON.stringify(seen)}, ${off} pixels differ`);
  await page.mouse.move(bar[0] + bar[2] * 0.7, bar[1]);
  await page.mouse.down();
  for (const f of [0.6, 0.45, 0.3]) await page.mouse.move(bar[0] + bar[2] * f, bar[1], { steps: 4 });
  await page.mouse.up();
  await page.waitForTimeout(300);
  await settled(page);
  seen = await probe(page);
  off = await pictureIs(page, nativeFrame(captureBinary, scratch, seen.frame));
  check(seen.frame > FRAMES * 0.2 && seen.frame < FRAMES * 0.4 && off === 0, `dragged back along the bar, it shows where it was let go: ${JSON.stringify(seen)}, ${off} pixels differ`);
  // Seeks while it plays, then paused: still the native frame on show.
  await page.keyboard.press(" ");
  await page.keyboard.press("7");
  await page.waitForTimeout(500);
  await page.keyboard.press("4");
  await page.waitForTimeout(700);
  await page.keyboard.press("k");
  await page.waitForTimeout(300);
  seen = await probe(page);
  frame = addressFrame(seen.hash);
  off = await pictureIs(page, nativeFrame(captureBinary, scratch, frame));
  check(frame === seen.frame && frame > 6647 && frame < 6647 + 140 && off === 0,
        `sought while playing, then paused: the native frame the address names: ${JSON.stringify(seen)}, ${off} pixels differ`);
  await page.close();
  // The address of a moment starts the show there.
  const linked = await browser.newPage({ viewport: { width: 640, height: 480 } });
  await linked.goto(url + "?from=30#t=1:30");
  await until(linked, () => self.paperMoons && paperMoons.drawn > 0, null, { timeout: 60000 });
  await linked.keyboard.press("k");
  await linked.waitForTimeout(300);
  seen = await probe(linked);
  await linked.close();
  check(seen.frame >= 6301 && seen.frame < 6301 + 140, `#t=1:30 (over ?from=30) starts at 1:30: ${JSON.stringify(seen)}`);
}

// The caption's text and controls inside the window, nothing cut.
const captionWhole = (target) => target.evaluate(() => {
  const status = document.getElementById("status"), width = document.documentElement.clientWidth;
  const inside = [...document.querySelectorAll("#caption p, #caption button:not([hidden]), #timeline, #clock")].every((e) => {
    const r = e.getBoundingClientRect();
    return r.left >= 0 && r.right <= width + 0.5 && r.width > 0;
  });
  return { inside, whole: status.scrollWidth <= status.clientWidth && getComputedStyle(status).textOverflow !== "ellipsis", width };
});

async function keyboardAndTouch(browser, url, check) {
  let page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const opacity = () => page.evaluate(() => getComputedStyle(document.getElementById("caption")).opacity);
  await page.goto(url + "?from=30");
  await until(page, () => self.paperMoons && paperMoons.drawn > 2100 && getComputedStyle(document.getElementById("caption")).opacity === "0",
              null, { timeout: 20000 });
  const order = [];
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press("Tab");
    await page.waitForTimeout(600);
    order.push(await page.evaluate(() => document.activeElement.id) + "=" + (await opacity()));
  }
  check(order.join(" ") === "pause=1 timeline=1 fullscreen=1", `Tab reaches pause, the timeline and fullscreen, each shown while focused: ${order}`);
  await page.keyboard.press("Enter");
  await until(page, () => !!document.fullscreenElement, null, { timeout: 5000 }).catch(() => {});
  const label = await page.evaluate(() => [!!document.fullscreenElement, document.getElementById("fullscreen").textContent]);
  check(label[0] && label[1] === "Leave fullscreen", `in fullscreen its button says it leaves it: ${label}`);
  await page.close();

  // A tap on a touch screen shows the caption and the timeline.
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  page = await context.newPage();
  await page.goto(url + "?from=30");
  await until(page, () => self.paperMoons && paperMoons.drawn > 2100 && getComputedStyle(document.getElementById("caption")).opacity === "0",
              null, { timeout: 20000 });
  await page.touchscreen.tap(195, 300);
  await page.waitForTimeout(600);
  const tapped = await page.evaluate(() => [getComputedStyle(document.getElementById("caption")).opacity, getComputedStyle(document.getElementById("timeline")).display]);
  check(tapped[0] === "1" && tapped[1] !== "none", `a tap shows the caption and the timeline: ${tapped}`);
  const phone = await captionWhole(page);
  check(phone.inside && phone.whole, `at 390 px the caption's text and controls are whole: ${JSON.stringify(phone)}`);
  await context.close();

  // At the end the focus is on "Play again".
  page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto(url + "?from=236");
  await until(page, () => self.paperMoons && paperMoons.ended, null, { timeout: 30000 });
  const focused = await page.evaluate(() => document.activeElement.id);
  check(focused === "again", `at the end the focus is on "Play again": ${focused}`);
  await page.close();
}

async function reducedMotion(browser, url, captureBinary, scratch, check) {
  const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(url);
  await until(page, () => self.paperMoons && paperMoons.settled === paperMoons.run && paperMoons.draws > 0, null, { timeout: 30000 });
  await page.waitForTimeout(1000);
  const seen = await page.evaluate(() => ({ gate: !document.getElementById("gate").hidden, play: document.getElementById("play-show").textContent,
                                            note: document.querySelector("#gate p").textContent, draws: paperMoons.draws,
                                            frame: paperMoons.frame, paused: paperMoons.paused }));
  const off = await pictureIs(page, nativeFrame(captureBinary, scratch, FIRST_PAGE));
  check(seen.gate && seen.play === "Play" && /flickering fire/.test(seen.note) && seen.draws === 1 && seen.paused && seen.frame === FIRST_PAGE && off === 0,
        `with reduced motion it waits on the first page with a Play button and a note: ${JSON.stringify(seen)}, ${off} pixels differ`);
  // The held first page stands for frames up to past 300 itself: what counts
  // is the run that Play starts, from frame 1, once its first picture is in.
  const runBefore = await page.evaluate(() => paperMoons.run);
  await page.click("#play-show");
  await until(page, (before) => paperMoons.run > before && paperMoons.settled === paperMoons.run && paperMoons.drawn > 300,
              runBefore, { timeout: 20000 }).catch(() => {});
  const playing = await page.evaluate((before) => ({ gate: !document.getElementById("gate").hidden, drawn: paperMoons.drawn,
                                                     paused: paperMoons.paused, restarted: paperMoons.run > before,
                                                     settled: paperMoons.settled === paperMoons.run }), runBefore);
  check(!playing.gate && !playing.paused && playing.restarted && playing.settled && playing.drawn > 300,
        `Play plays the show from its start: ${JSON.stringify(playing)}`);
  await page.close();
}

module.exports = { seeking, keyboardAndTouch, reducedMotion, captionWhole };
