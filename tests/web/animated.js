"use strict";
// The capture tool's animated pictures in Chromium: a short .webp and .apng
// of the title fire, made here by the tool, each shown in an <img>. The
// browser's own decoder (ImageDecoder) reads every frame as the show's and
// the loop as endless, and the <img> animates: what it shows changes
// between moments, and each moment is one of the show's frames.
//   node animated.js CAPTURE_BINARY    (or animatedPictures() from browser_test.js)
const { execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { launch, fnv1a64, FRAME_BYTES, decodePng } = require("./support.js");

// 12 frames at 25 per second from 30 s, at the show's own 320x200: frame j
// is timeline frame 2101 + floor(14j / 5), raw frame floor(14j / 5) of the
// raw capture from 30 s.
const FRAMES = 12;
const RAW_FRAMES = Math.floor((14 * (FRAMES - 1)) / 5) + 1;
const ORIGIN = "http://localhost/";  // a secure context, as ImageDecoder needs; answered here, not on the network

// The page's view of one picture: each frame from its decoder as hashes of
// RGB, the loop count, and what the <img> shows at moments 60 ms apart.
async function look(browser, bytes, type) {
  const page = await browser.newPage();
  await page.route(ORIGIN + "**", (route) => {
    const name = new URL(route.request().url()).pathname;
    if (name === "/") return route.fulfill({ contentType: "text/html", body: "<!doctype html><title>pictures</title><style>body{margin:0}</style><img id=i>" });
    if (name === "/picture") return route.fulfill({ contentType: type, body: bytes });
    return route.fulfill({ status: 404, body: "" });
  });
  await page.goto(ORIGIN);
  const seen = await page.evaluate(async (type) => {
    const rgb = (source, w, h) => {
      const canvas = new OffscreenCanvas(w, h), g = canvas.getContext("2d");
      g.drawImage(source, 0, 0);
      const rgba = g.getImageData(0, 0, w, h).data, out = new Array(w * h * 3);
      let opaque = true;
      for (let p = 0; p < w * h; p++) {
        out[3 * p] = rgba[4 * p];
        out[3 * p + 1] = rgba[4 * p + 1];
        out[3 * p + 2] = rgba[4 * p + 2];
        opaque = opaque && rgba[4 * p + 3] === 255;
      }
      return { rgb: out, opaque };
    };
    const data = await (await fetch("/picture")).arrayBuffer();
    const decoder = new ImageDecoder({ data, type });
    await decoder.tracks.ready;
    await decoder.completed;
    const track = decoder.tracks.selectedTrack;
    const frames = [];
    for (let k = 0; k < track.frameCount; k++) {
      const { image } = await decoder.decode({ frameIndex: k });
      frames.push({ ...rgb(image, image.displayWidth, image.displayHeight), ms: image.duration / 1000 });
      image.close();
    }
    return { loops: track.repetitionCount, animated: track.animated, frames };
  }, type);
  // What the <img> shows, from screenshots: a canvas draws an animated
  // picture's first frame whatever the <img> shows.
  await page.evaluate(async () => {
    const img = document.getElementById("i");
    img.src = "/picture";
    await img.decode();
  });
  const moments = [];
  for (let m = 0; m < 16; m++) {
    const png = decodePng(await page.locator("#i").screenshot());
    moments.push({ rgb: png.rgb });
    await new Promise((resolve) => setTimeout(resolve, 60));
  }
  await page.close();
  const hashed = (f) => ({ ...f, hash: fnv1a64(Buffer.from(f.rgb)) });
  return { ...seen, frames: seen.frames.map(hashed), moments: moments.map(hashed) };
}

async function animatedPictures(browser, captureBinary, scratch, check) {
  const raw = path.join(scratch, "animated-fire.rgb");
  execFileSync(captureBinary, ["-q", "-y", "-ss", "30", "--frames", String(RAW_FRAMES), raw]);
  const rawBytes = fs.readFileSync(raw);
  const show = [];
  for (let j = 0; j < FRAMES; j++) {
    const k = Math.floor((14 * j) / 5);
    show.push(fnv1a64(rawBytes, k * FRAME_BYTES, (k + 1) * FRAME_BYTES));
  }
  for (const [name, type, ms] of [["animated-fire.webp", "image/webp", 40], ["animated-fire.apng", "image/apng", 40]]) {
    const file = path.join(scratch, name);
    execFileSync(captureBinary, ["-q", "-y", "--no-aspect", "--scale", "1", "-ss", "30", "--frames", String(FRAMES), file]);
    const seen = await look(browser, fs.readFileSync(file), type);
    const hashes = seen.frames.map((f) => f.hash);
    check(seen.animated && seen.loops === Infinity, `${name}: Chromium reads it as animated and looping forever (${seen.loops})`);
    check(seen.frames.length === FRAMES && hashes.every((h, j) => h === show[j]) && seen.frames.every((f) => f.opaque),
          `${name}: each of its ${seen.frames.length} frames, as Chromium decodes them, is the show's, opaque`);
    check(seen.frames.every((f) => f.ms === ms), `${name}: each frame lasts ${ms} ms: ${seen.frames.map((f) => f.ms).join(" ")}`);
    const shown = new Set(seen.moments.map((m) => m.hash));
    check(shown.size >= 2 && seen.moments.every((m) => show.includes(m.hash)),
          `${name}: the <img> animates, showing ${shown.size} of the show's frames over 16 moments, and nothing else`);
  }
}

module.exports = { animatedPictures };

if (require.main === module) {
  const captureBinary = path.resolve(process.argv[2]);
  let failures = 0;
  const check = (ok, what) => {
    console.log((ok ? "ok   " : "FAIL ") + what);
    if (!ok) failures++;
  };
  (async () => {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "pm-animated-"));
    const browser = await launch();
    try {
      await animatedPictures(browser, captureBinary, scratch, check);
    } catch (e) {
      check(false, "the animated pictures' test ran to its end: " + (e.stack || e));
    } finally {
      await browser.close();
      fs.rmSync(scratch, { recursive: true, force: true });
    }
    process.exit(failures === 0 ? 0 : 1);
  })();
}
