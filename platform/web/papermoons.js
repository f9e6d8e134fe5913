"use strict";
// Paper Moons in a browser tab. The page half draws; the show itself runs in
// a Web Worker, where it may block. The worker's code is workerMain and the
// helpers it uses, started from a blob URL so that no second script has to be
// fetched. The page compiles the module (fetched, or opened as a file the copy
// inlined below) and hands it over.

// The 256 colours of a DAC (6-bit components, red, green, blue) as ImageData
// words (little-endian RGBA), each component shown as (v << 2) | (v >> 4).
function colourWords(dac, words) {
  for (let i = 0; i < 256; i++) {
    const r = dac[3 * i] & 63, g = dac[3 * i + 1] & 63, b = dac[3 * i + 2] & 63;
    words[i] = (0xff000000 | (((b << 2) | (b >> 4)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((r << 2) | (r >> 4))) >>> 0;
  }
}

// 64-bit FNV-1a of a frame's RGB24 bytes, as 16 hex digits. The hash is kept
// in two 32-bit halves; the prime is 2^40 + 435.
function frameHash(pixels, words) {
  let lo = 0x84222325, hi = 0xcbf29ce4;
  for (let i = 0; i < pixels.length; i++) {
    const w = words[pixels[i]];
    for (let shift = 0; shift < 24; shift += 8) {
      lo = (lo ^ ((w >>> shift) & 255)) >>> 0;
      const t = lo * 435, low = t >>> 0;
      hi = (Math.imul(hi, 435) + (lo << 8) + (t - low) / 4294967296) >>> 0;
      lo = low;
    }
  }
  return hi.toString(16).padStart(8, "0") + lo.toString(16).padStart(8, "0");
}

function workerMain() {
  const UNITS_PER_MS = 70;     // timeline units (1/70000 s) per millisecond
  const UNITS_PER_FRAME = 1000;
  const MAX_LAG_MS = 100;      // further behind than this, resume from here
  let memory, control, test, stopFrame, skipUnits, origin = null;
  const words = new Uint32Array(256);

  // A paused show sleeps here until the page lets it go on, then moves its
  // clock by the time it slept.
  function waitWhilePaused() {
    if (!control || Atomics.load(control, 0) === 0) return;
    const paused = performance.now();
    while (Atomics.load(control, 0) !== 0) Atomics.wait(control, 0, 1);
    if (origin !== null) origin += performance.now() - paused;
  }

  // Returns once the page's clock has reached timeline time t.
  function paceTo(t) {
    if (test || t <= skipUnits) return;
    if (origin === null) origin = performance.now() - skipUnits / UNITS_PER_MS;
    for (;;) {
      waitWhilePaused();
      const now = performance.now(), due = origin + t / UNITS_PER_MS;
      if (now >= due) {
        if (now - due > MAX_LAG_MS) origin = now - t / UNITS_PER_MS;
        return;
      }
      if (control) Atomics.wait(control, 0, 0, due - now);
      else while (performance.now() < due && performance.now() < now + 1) { /* short poll */ }
    }
  }

  class Stop {}
  let shown = null; // the pixels and colours last posted

  function sameBytes(a, b) {
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  const env = {
    web_set_display(on) { postMessage({ type: "display", on: !!on }); },
    web_pace_to: paceTo,
    web_show_frames(first, count, pixelsAt, dacAt) {
      const last = first + count - 1;
      if (last * UNITS_PER_FRAME <= skipUnits) return;
      const view = new Uint8Array(memory.buffer, pixelsAt, 64000);
      const dac = new Uint8Array(memory.buffer, dacAt, 768).slice();
      if (test) {
        colourWords(dac, words);
        postMessage({ type: "hash", first, count, hash: frameHash(view, words) });
        if (stopFrame !== null && last >= stopFrame) {
          const pixels = view.slice();
          postMessage({ type: "frame", first, count, pixels, dac }, [pixels.buffer, dac.buffer]);
          throw new Stop();
        }
        return;
      }
      // The frames are all alike: the first of them is posted when it is due,
      // unless it is the frame already on show (the retrace after a fade step).
      paceTo(first * UNITS_PER_FRAME);
      if (shown && sameBytes(shown.dac, dac) && sameBytes(shown.pixels, view)) return;
      shown = { pixels: view.slice(), dac };
      const pixels = shown.pixels.slice();
      postMessage({ type: "frame", first, count, pixels, dac: dac.slice() }, [pixels.buffer]);
    },
  };
  const wasi = {
    fd_write() { return 0; }, fd_close() { return 0; }, fd_seek() { return 0; },
    proc_exit(status) { throw new Error("the show stopped with status " + status); },
  };

  onmessage = (event) => {
    const m = event.data;
    control = m.control ? new Int32Array(m.control) : null;
    test = m.test;
    stopFrame = m.stopFrame;
    skipUnits = m.skipUnits;
    const instance = new WebAssembly.Instance(m.module, { env, wasi_snapshot_preview1: wasi });
    memory = instance.exports.memory;
    try {
      instance.exports._initialize();
      instance.exports.web_run_show();
      postMessage({ type: "end" });
    } catch (e) {
      if (!(e instanceof Stop)) throw e;
      postMessage({ type: "stopped" });
    }
  };
}

// The module in base64, filled in by the build (inline.js).
const INLINE_MODULE = "";

// ---- the page ----
(function page() {
  const canvas = document.getElementById("screen");
  const status = document.getElementById("status");
  const again = document.getElementById("again");
  const params = new URLSearchParams(location.search);
  const test = params.has("test");
  const stopFrame = params.has("stop") ? Number(params.get("stop")) : null;
  // ?from=SECONDS starts the show at that moment of show time.
  const fromUnits = Math.max(0, Math.round(Number(params.get("from")) * 70000) || 0);
  // What a test reads: every frame's hash, the frame drawn last, how it ended.
  const probe = { hashes: [], drawn: 0, ended: false, stopped: false, error: null, isolated: self.crossOriginIsolated === true };
  window.paperMoons = probe;

  function fail(text) {
    probe.error = text;
    status.textContent = text;
    status.className = "error";
  }

  if (typeof WebAssembly !== "object" || typeof Worker !== "function" || typeof Blob !== "function") {
    fail("This page needs a browser with WebAssembly and Web Workers; this one lacks them.");
    return;
  }

  const ctx = canvas.getContext("2d", { alpha: false });
  const image = ctx.createImageData(320, 200);
  const out = new Uint32Array(image.data.buffer);
  const words = new Uint32Array(256);
  let newest = null, drawPending = false;

  // At the display's next refresh, the newest frame; older ones that came
  // in meanwhile are never drawn.
  function draw() {
    drawPending = false;
    if (!newest) return;
    colourWords(newest.dac, words);
    const px = newest.pixels;
    for (let i = 0; i < 64000; i++) out[i] = words[px[i]];
    ctx.putImageData(image, 0, 0);
    probe.drawn = newest.first + newest.count - 1;
  }

  // The largest 4:3 box that fits above the line of text, at a whole
  // multiple of 320 device pixels wide when that fits at all, centred on
  // black at whole device pixels.
  function layout() {
    const ratio = window.devicePixelRatio || 1, line = status.offsetHeight;
    const w = Math.floor(window.innerWidth * ratio), h = Math.floor((window.innerHeight - 2 * line) * ratio);
    const whole = Math.min(Math.floor(w / 320), Math.floor(h / 240));
    const width = whole >= 1 ? 320 * whole : Math.max(4, 4 * Math.floor(Math.min(w / 4, h / 3)));
    const height = (width * 3) / 4, left = Math.floor((w - width) / 2), top = Math.floor((h - height) / 2) + Math.round(line * ratio);
    Object.assign(canvas.style, { width: width / ratio + "px", height: height / ratio + "px", left: left / ratio + "px", top: top / ratio + "px" });
    status.style.top = (top + height) / ratio + "px";
  }
  window.addEventListener("resize", layout);
  layout();

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
  }
  document.getElementById("fullscreen").addEventListener("click", toggleFullscreen);
  canvas.addEventListener("dblclick", toggleFullscreen);
  window.addEventListener("keydown", (e) => {
    if (e.key === "F11") { e.preventDefault(); toggleFullscreen(); }
  });

  let module = null, worker = null, control = null, lastUnits = 0;
  const shared = self.crossOriginIsolated === true && typeof SharedArrayBuffer === "function";
  const workerURL = URL.createObjectURL(new Blob(
    [[colourWords, frameHash, workerMain].join("\n") + "\nworkerMain();\n"], { type: "text/javascript" }));

  // Starts the show in a fresh worker, from timeline time skipUnits (0: the start).
  function start(skipUnits) {
    again.hidden = true;
    ended = false;
    control = shared ? new Int32Array(new SharedArrayBuffer(4)) : null;
    worker = new Worker(workerURL);
    worker.onerror = (e) => { e.preventDefault(); fail("The show stopped with an error: " + e.message); };
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.type === "frame") {
        newest = m;
        if (!drawPending) { drawPending = true; requestAnimationFrame(draw); }
        lastUnits = (m.first + m.count - 1) * 1000;
      } else if (m.type === "display" && !m.on) {
        // The show has left graphics mode: nothing more is shown.
        newest = null;
        ctx.fillRect(0, 0, 320, 200);
      } else if (m.type === "hash") {
        probe.hashes.push([m.first, m.count, m.hash]);
      } else if (m.type === "end") {
        probe.ended = ended = true;
        worker.terminate();
        worker = null;
        again.hidden = false;
      } else if (m.type === "stopped") {
        probe.stopped = true;
      }
    };
    worker.postMessage({ module, control: control && control.buffer, test, stopFrame, skipUnits });
  }

  // A hidden tab pauses the show. With shared memory the worker sleeps in
  // Atomics.wait; without it the worker is ended and a new one later runs
  // the show unpaced, unseen, up to the frame last shown.
  let ended = false;
  document.addEventListener("visibilitychange", () => {
    if (!module || ended || test) return;
    if (document.hidden) {
      if (control) Atomics.store(control, 0, 1);
      else if (worker) { worker.terminate(); worker = null; }
    } else if (control) {
      Atomics.store(control, 0, 0);
      Atomics.notify(control, 0);
    } else if (!worker) {
      start(Math.max(lastUnits, fromUnits));
    }
  });
  again.addEventListener("click", () => { lastUnits = 0; start(0); });

  // Served, the page fetches the module; opened as a file, where a browser
  // fetches nothing, it takes the copy that the build put into this script.
  const bytes = location.protocol === "file:" && INLINE_MODULE
    ? Promise.resolve(Uint8Array.from(atob(INLINE_MODULE), (c) => c.charCodeAt(0)))
    : fetch("papermoons.wasm").then((r) => { if (!r.ok) throw new Error(r.status + " " + r.statusText); return r.arrayBuffer(); });
  bytes
    .then((b) => WebAssembly.compile(b))
    .then((m) => { module = m; if (!document.hidden || test) start(fromUnits); })
    .catch((e) => {
      if (location.protocol === "file:")
        fail("This page must be served, not opened as a file: run ./build.sh serve and open the address it prints.");
      else fail("The show could not be loaded: " + e.message);
    });
})();
