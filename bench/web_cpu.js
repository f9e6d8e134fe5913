"use strict";
// CPU use of the browser version in Debian's chromium (headless, software
// compositing) at 1280x720, where the picture is 960x720: all of the
// browser's processes together, as a share of one core, while the title
// fire plays (show time 20-40 s), then while its tab is in the background
// behind another. Chromium is driven over the DevTools protocol itself
// (support.js launchTabs), so that the tab is really hidden, as a browser
// hides a tab behind another, and not only told so.
//   node bench/web_cpu.js WEB_FOLDER [isolated|plain|file ...]
// WEB_FOLDER is what the browser build writes (build-web: site/ and
// papermoons.html); isolated and plain serve site/ with and without the
// cross-origin isolation headers, file opens papermoons.html from the disk.
// All three unless named. Needs tests/web's npm packages (./build.sh test
// installs them).
const path = require("path");
const { launchTabs, serve, cpuShare } = require("../tests/web/support.js");

const FROM_S = 20, TO_S = 40; // the title fire: its text, then the fire filling the picture
const HIDDEN_S = 5;
const [web, ...asked] = process.argv.slice(2);
if (!web) {
  console.error("usage: node bench/web_cpu.js WEB_FOLDER [isolated|plain|file ...]");
  process.exit(2);
}
const modes = asked.length ? asked : ["isolated", "plain", "file"];

(async () => {
  const tabs = await launchTabs({ width: 1280, height: 720 });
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
      const tab = await tabs.open(url + "?from=" + FROM_S);
      await tab.until("self.paperMoons && (paperMoons.drawn > 0 || paperMoons.error !== null)", 60000);
      const before = await tab.evaluate("({ draws: paperMoons.draws, ms: paperMoons.drawMs })");
      const playing = await cpuShare(TO_S - FROM_S);
      const { frames, draws, ms, drawnIn, width, height } = await tab.evaluate(
        "({ frames: paperMoons.drawn, draws: paperMoons.draws, ms: paperMoons.drawMs, drawnIn: paperMoons.drawnIn, width: innerWidth, height: innerHeight })");
      await tab.behind();
      await tab.until("document.visibilityState === 'hidden'", 10000);
      const atHide = await tab.evaluate("paperMoons.draws");
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const hidden = await cpuShare(HIDDEN_S);
      const hiddenDraws = (await tab.evaluate("paperMoons.draws")) - atHide;
      await tab.close();
      console.log(`${mode} (${width}x${height}): ${(playing * 100).toFixed(1)}% of one core from ${FROM_S} to ${TO_S} s of show time ` +
                  `(to frame ${frames}; ${draws - before.draws} pictures drawn, ` +
                  `${((ms - before.ms) / (draws - before.draws)).toFixed(2)} ms each in the drawing script, in the ${drawnIn}), ` +
                  `${(hidden * 100).toFixed(2)}% in the background, ${hiddenDraws} pictures drawn there`);
    }
  } finally {
    await tabs.close();
    for (const s of servers) s.child.kill();
  }
})();
