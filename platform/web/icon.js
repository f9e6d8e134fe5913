"use strict";
// Draws the page's icon from the title fire, as the desktop icon is drawn
// (data/CMakeLists.txt, data/make_icon.cpp): the module runs the show
// headless up to the frame on screen at 34.3 s, a square of 122 pixels is cut
// at (100, 76) and shrunk to ICON_SIZE, each icon pixel the area-weighted
// mean of the pixels it covers, rounded half up. Written as a PNG.
//   node icon.js MODULE.wasm OUT.png
const fs = require("fs");
const zlib = require("zlib");

const SCREEN_WIDTH = 320;
const SCREEN_PIXELS = 320 * 200;
const ICON_TIME_MS = 34300; // show time: the fire has grown to its full height
const ICON_FRAME = Math.floor((ICON_TIME_MS * 70) / 1000) + 1; // on screen at that moment: 2402
const SQUARE = { x: 100, y: 76, side: 122 };
const ICON_SIZE = 32;

// The frame's RGB24 bytes, 320x200.
function showFrame(wasm) {
  let memory, frame = null;
  class Stop {}
  const env = {
    web_set_display() {},
    web_pace_to() {},
    web_show_frames(first, count, pixelsAt, dacAt) {
      if (first + count - 1 < ICON_FRAME) return;
      const pixels = new Uint8Array(memory.buffer, pixelsAt, SCREEN_PIXELS);
      const dac = new Uint8Array(memory.buffer, dacAt, 256 * 3);
      frame = Buffer.alloc(SCREEN_PIXELS * 3);
      for (let i = 0; i < SCREEN_PIXELS; i++)
        for (let c = 0; c < 3; c++) {
          const v = dac[3 * pixels[i] + c] & 63;
          frame[3 * i + c] = (v << 2) | (v >> 4);
        }
      throw new Stop();
    },
  };
  const wasi = { proc_exit(status) { throw new Error("the show stopped with status " + status); } };
  const instance = new WebAssembly.Instance(new WebAssembly.Module(wasm), { env, wasi_snapshot_preview1: wasi });
  memory = instance.exports.memory;
  try {
    instance.exports._initialize();
    instance.exports.web_run_show();
  } catch (e) {
    if (!(e instanceof Stop)) throw e;
  }
  if (!frame) throw new Error("the show ended before frame " + ICON_FRAME);
  return frame;
}

// How much of source cell i, spanning [i * size, (i + 1) * size), the icon
// cell [a, b) covers, in units of 1 / size source pixels.
function overlap(a, b, i, size) {
  return Math.max(0, Math.min(b, (i + 1) * size) - Math.max(a, i * size));
}

function shrink(frame) {
  const { x: x0, y: y0, side } = SQUARE, size = ICON_SIZE;
  const icon = Buffer.alloc(size * size * 3);
  for (let oy = 0; oy < size; oy++)
    for (let ox = 0; ox < size; ox++) {
      const ax = ox * side, bx = ax + side, ay = oy * side, by = ay + side;
      const sum = [0, 0, 0];
      let total = 0;
      for (let sy = Math.floor(ay / size); sy < side && sy * size < by; sy++)
        for (let sx = Math.floor(ax / size); sx < side && sx * size < bx; sx++) {
          const w = overlap(ax, bx, sx, size) * overlap(ay, by, sy, size);
          const at = ((y0 + sy) * SCREEN_WIDTH + x0 + sx) * 3;
          for (let c = 0; c < 3; c++) sum[c] += w * frame[at + c];
          total += w;
        }
      for (let c = 0; c < 3; c++) icon[(oy * size + ox) * 3 + c] = Math.floor((2 * sum[c] + total) / (2 * total));
    }
  return icon;
}

// 8-bit RGB, not interlaced, every row unfiltered.
function png(rgb, width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    for (let k = 0; k < 8; k++) n = n & 1 ? 0xedb88320 ^ (n >>> 1) : n >>> 1;
    return n >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // RGB
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header),
                        chunk("IDAT", zlib.deflateSync(rows, { level: 9 })), chunk("IEND", Buffer.alloc(0))]);
}

const [wasmPath, out] = process.argv.slice(2);
fs.writeFileSync(out + ".part", png(shrink(showFrame(fs.readFileSync(wasmPath))), ICON_SIZE, ICON_SIZE));
fs.renameSync(out + ".part", out);
