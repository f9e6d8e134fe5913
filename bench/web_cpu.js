"use strict";
// CPU use of the browser version in Debian's chromium (headless, software
// compositing) at 1280x720, where the picture is 960x720: all of the
// browser's processes together, as a share of one core, while the title
// fire plays (show time 20-40 s), then while the tab is hidden.
//   node bench/web_cpu.js WEB_FOLDER [isolated|plain|file ...]
// WEB_FOLDER is what the browser build writes (build-web: site/ and
// papermoons.html); isolated and plain serve site/ with and without the
// cross-origin isolation headers, file opens papermoons.html from the disk.
// All three unless named. Needs tests/web's npm packages (./build.sh test
// installs them).
const path = require("path");
const { launch, serve, cpuShare, setHidden } = require("../tests/web/support.js");

const FROM_S = 20, TO_S = 40; // the title fire: its text, then the fire filling the picture
const HIDDEN_S = 5;
const [web, ...asked] = process.argv.slice(2);
if (!web) {
  console.error("usage: node bench/web_cpu.js WEB_FOLDER [isolated|plain|file ...]");
  process.exit(2);
}
const modes = asked.length ? asked : ["isolated", "plain", "file"];

(async () => {
  const browser = await launch();
  const servers = [];
  try {
    for (const mode of modes) {
      let url;
      if (mode === "file") url = "file://" + path.resolve(web, "papermoons.html");
      else {
        const server = await serve(path.resolve(web, "site"), mode === "isolated");
        servers.push(server);
        url = server.url;
      }
      const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
      await page.goto(url + "?from=" + FROM_S);
      await page.waitForFunction(() => paperMoons.drawn > 0 || paperMoons.error, null, { timeout: 60000 });
      const before = await page.evaluate(() => ({ draws: paperMoons.draws, ms: paperMoons.drawMs }));
      const playing = await cpuShare(page, TO_S - FROM_S);
      const { frames, draws, ms, drawnIn } = await page.evaluate(() => ({ frames: paperMoons.drawn, draws: paperMoons.draws, ms: paperMoons.drawMs,
                                                                          drawnIn: paperMoons.drawnIn }));
      await setHidden(page, true);
      await page.waitForTimeout(1000);
      const hidden = await cpuShare(page, HIDDEN_S);
      await page.close();
      console.log(`${mode}: ${(playing * 100).toFixed(1)}% of one core from ${FROM_S} to ${TO_S} s of show time ` +
                  `(to frame ${frames}; ${draws - before.draws} pictures drawn, ` +
                  `${((ms - before.ms) / (draws - before.draws)).toFixed(2)} ms each in the drawing script, in the ${drawnIn}), ${(hidden * 100).toFixed(2)}% hidden`);
    }
  } finally {
    await browser.close();
    for (const s of servers) s.child.kill();
  }
})();
