"use strict";
// How long a seek takes in the browser version, in Debian's chromium
// (headless, software only) at 640x480: from the key press in the page to
// the sought frame drawn, paused and playing, for each tenth of the show and
// the closing page, ROUNDS times over; and what the kept states cost (how
// many, their memory, the time the second instance took to run the whole
// show at full speed, which is what a seek to the end costs without them).
//   node bench/web_seek.js WEB_FOLDER [ROUNDS]
// Needs tests/web's npm packages (./build.sh test installs them).
const path = require("path");
const { launch, serve, until } = require("../tests/web/support.js");

const [web, roundsArg] = process.argv.slice(2);
if (!web) {
  console.error("usage: node bench/web_seek.js WEB_FOLDER [ROUNDS]");
  process.exit(2);
}
const ROUNDS = Number(roundsArg) || 3;
const KEYS = ["9", "1", "End", "5", "0", "7", "3", "8", "2", "6", "4", "Home"];
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };

(async () => {
  const browser = await launch();
  const server = await serve(path.resolve(web, "site"), true);
  try {
    const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
    await page.goto(server.url);
    await until(page, () => self.paperMoons && (paperMoons.scouted || paperMoons.error), null, { timeout: 60000 });
    const scouted = await page.evaluate(() => paperMoons.scouted);
    const times = { paused: [], playing: [] };
    for (const state of ["paused", "playing"]) {
      await page.keyboard.press("k"); // paused first, then playing again
      for (let r = 0; r < ROUNDS; r++) {
        for (const key of KEYS) {
          const before = await page.evaluate(() => paperMoons.run);
          await page.keyboard.press(key);
          await until(page, (n) => paperMoons.run > n && paperMoons.settled === paperMoons.run, before, { timeout: 20000, polling: 20 });
          // The page's own count: from its handling of the key to the picture drawn.
          times[state].push(await page.evaluate(() => paperMoons.seekMs));
          await page.waitForTimeout(200);
        }
      }
    }
    await page.close();
    for (const [state, ms] of Object.entries(times))
      console.log(`${state}: ${ms.length} seeks, median ${median(ms).toFixed(1)} ms, max ${Math.max(...ms).toFixed(1)} ms from the key to the frame drawn`);
    console.log(`kept states: ${scouted.snapshots}, ${(scouted.bytes / 1048576).toFixed(1)} MiB; the whole show at full speed took ` +
                `${scouted.ms.toFixed(0)} ms of the worker (${scouted.wallMs.toFixed(0)} ms from the start, in slices between the frames)`);
  } finally {
    await browser.close();
    server.child.kill();
  }
})();
