"use strict";
// Paper Moons in a browser tab. The show runs in a Web Worker. The module is
// built with Asyncify, so that the show's waits return to the worker's event
// loop instead of blocking it: the worker renders frames a little ahead of
// their moment, posts each one stamped with the moment it is due, and sleeps
// on a timer until it is time for more. The page presents each frame at its
// moment, enlarged to the window. Nothing spins, with or without cross-origin
// isolation, served or opened as a file. Served, the worker is this same
// script, which runs workerMain when it finds itself in a worker (a policy
// of 'self' allows it); the single-file page starts it from a blob URL made
// of WORKER_PARTS, as it has no second file. The page compiles the module
// (fetched, or in the single-file page the copy inlined below) and hands it
// over.

// The show's numbers, which the page and the worker share.
const SHOW = Object.freeze({
  WIDTH: 320,
  HEIGHT: 200,
  PIXELS: 320 * 200, // bytes of a frame: one colour index a pixel
  COLOURS: 256,
  DAC_BYTES: 256 * 3, // the DAC: each colour three 6-bit components
  UNITS_PER_SECOND: 70000, // the timeline's unit
  UNITS_PER_FRAME: 1000, // frame n is due at n units
});

// The 256 colours of a DAC (6-bit components, red, green, blue) as ImageData
// words (little-endian RGBA), each component shown as (v << 2) | (v >> 4).
function colourWords(dac, words) {
  for (let i = 0; i < SHOW.COLOURS; i++) {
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

// Shows the show's frames on a canvas, each at its moment, enlarged as the
// window player does: in the worker, on the page's canvas handed over as an
// OffscreenCanvas, where the browser can draw from a worker; otherwise in the
// page. Moments are ms on performance.now() of the thread that runs it.
// told(stats) follows every picture drawn; told(null) is the end of the show.
function presenter(canvas, told) {
  const TIMER_BEYOND_MS = 4; // a moment further off than this is awaited with a timer, nearer ones at the next refresh
  const stats = { drawn: 0, draws: 0, drawMs: 0, refreshes: 0 };

  // The taps of one axis (source size to output size): output pixel i is
  // source pixel a[i] blended with weight[i]/256 of source pixel b[i]. The
  // source is first enlarged by the smallest whole number n that reaches the
  // output size (nearest neighbour), then sampled linearly at the centres of
  // the output pixels; at a whole multiple every source pixel becomes a
  // block of n equal pixels.
  function axisTaps(source, output) {
    const n = Math.ceil(output / source), enlarged = source * n;
    const a = new Int32Array(output), b = new Int32Array(output), weight = new Int32Array(output);
    for (let x = 0; x < output; x++) {
      // The centre of output pixel x in enlarged pixels, less half a pixel:
      // ((2x + 1) * enlarged - output) / (2 * output).
      const num = (2 * x + 1) * enlarged - output, den = 2 * output;
      const i0 = num >= 0 ? Math.floor(num / den) : 0, rem = num >= 0 ? num % den : 0;
      const i1 = Math.min(i0 + 1, enlarged - 1);
      a[x] = Math.floor(i0 / n);
      b[x] = Math.floor(i1 / n);
      weight[x] = a[x] === b[x] ? 0 : Math.floor((rem * 256 + output) / den);
      if (weight[x] === 0) b[x] = a[x];
    }
    return { a, b, weight };
  }
  // (p * (256 - w) + q * w + 128) / 256 in each 8-bit channel, two at a time.
  function blend(p, q, w) {
    const v = 256 - w;
    const rb = ((((p & 0xff00ff) * v + (q & 0xff00ff) * w + 0x800080) >>> 8) & 0xff00ff);
    const ag = ((((p >>> 8) & 0xff00ff) * v + ((q >>> 8) & 0xff00ff) * w + 0x800080) & 0xff00ff00);
    return (rb | ag) >>> 0;
  }

  const ctx = canvas.getContext("2d", { alpha: false });
  const words = new Uint32Array(SHOW.COLOURS);
  const changed = new Uint8Array(SHOW.HEIGHT);
  let picture = null; // the geometry and buffers for the present size
  let onShow = null; // the frame drawn last, and its rows and colours
  const lastPixels = new Uint8Array(SHOW.PIXELS), lastWords = new Uint32Array(SHOW.COLOURS); // what is on show

  // Draws a frame: only the rows that depend on a row of the show whose
  // colours changed (a fade leaves the black rows alone).
  function draw(frame) {
    const { w, h, image, out, columns, rows, wide, whole } = picture;
    const px = frame.pixels;
    const all = !onShow;
    colourWords(frame.dac, words);
    let any = false;
    for (let y = 0; y < SHOW.HEIGHT; y++) {
      const from = y * SHOW.WIDTH;
      changed[y] = all ? 1 : 0;
      if (!all) for (let i = from; i < from + SHOW.WIDTH; i++) if (words[px[i]] !== lastWords[lastPixels[i]]) { changed[y] = 1; break; }
      if (!changed[y]) continue;
      any = true;
      // The row enlarged across.
      let o = y * w;
      if (whole) {
        for (let x = 0; x < SHOW.WIDTH; x++) {
          const v = words[px[from + x]];
          for (let k = 0; k < whole; k++) wide[o++] = v;
        }
      } else {
        for (let x = 0; x < w; x++, o++) {
          const p = words[px[from + columns.a[x]]];
          wide[o] = columns.weight[x] ? blend(p, words[px[from + columns.b[x]]], columns.weight[x]) : p;
        }
      }
    }
    lastPixels.set(px);
    lastWords.set(words);
    onShow = frame;
    stats.drawn = frame.first + frame.count - 1;
    if (!any) return;
    let first = -1, last = -1;
    for (let y = 0; y < h; y++) {
      const a = rows.a[y], b = rows.b[y], wt = rows.weight[y];
      if (!changed[a] && !changed[b]) continue;
      if (first < 0) first = y;
      last = y;
      const o = y * w, ra = a * w;
      if (wt === 0) out.set(wide.subarray(ra, ra + w), o);
      else for (let x = 0, rb = b * w; x < w; x++) out[o + x] = blend(wide[ra + x], wide[rb + x], wt);
    }
    if (first >= 0) ctx.putImageData(image, 0, 0, 0, first, w, last - first + 1);
  }

  function blank() {
    onShow = null;
    if (picture) picture.out.fill(0xff000000);
    ctx.fillStyle = "#000";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
  }

  // The picture's size in device pixels: a new size starts black and shows the frame on show again.
  function resize(width, height) {
    if (picture && picture.w === width && picture.h === height) return;
    canvas.width = width;
    canvas.height = height;
    const image = ctx.createImageData(width, height);
    picture = { w: width, h: height, image, out: new Uint32Array(image.data.buffer),
                columns: axisTaps(SHOW.WIDTH, width), rows: axisTaps(SHOW.HEIGHT, height),
                wide: new Uint32Array(SHOW.HEIGHT * width), whole: width % SHOW.WIDTH === 0 ? width / SHOW.WIDTH : 0 };
    const frame = onShow;
    blank();
    if (frame) draw(frame);
  }

  const queue = []; // frames, the display switched off and the end, in order
  let timer = null, framePending = false, paused = false;

  // A frame drawn at a refresh reaches the screen at the next one: so a frame
  // due before then is drawn now, and never shows early.
  let refreshMs = 0, lastRefresh = null;
  function arrange() {
    if (framePending || paused || !queue.length) return;
    clearTimeout(timer);
    const wait = queue[0].at - refreshMs - performance.now();
    if (wait > TIMER_BEYOND_MS) timer = setTimeout(arrange, wait - TIMER_BEYOND_MS / 2);
    else { framePending = true; requestAnimationFrame(present); }
  }
  // At a display refresh: the newest frame that is due; those it passed are never drawn.
  function present(time) {
    framePending = false;
    stats.refreshes++;
    // The refresh interval: the shortest seen between two refreshes in a row.
    if (lastRefresh !== null && time > lastRefresh) refreshMs = Math.min(refreshMs || Infinity, Math.max(4, time - lastRefresh));
    lastRefresh = null;
    if (paused) return;
    let frame = null;
    while (queue.length && queue[0].at <= time + refreshMs) {
      const e = queue.shift();
      if (e.type === "frame") frame = e;
      else if (e.type === "display" && !e.on) { frame = null; blank(); }
      else if (e.type === "end") told(null);
    }
    if (frame) {
      const t = performance.now();
      draw(frame);
      stats.draws++;
      stats.drawMs += performance.now() - t;
      told(stats);
    }
    arrange();
    if (framePending) lastRefresh = time;
  }

  return {
    resize,
    // A frame, the display switched off or the end, stamped with its moment.
    push(e) { queue.push(e); arrange(); },
    // A new run of the show: nothing of the last one is left to come.
    clear() { queue.length = 0; },
    pause() { paused = true; clearTimeout(timer); },
    // After ms hidden: every moment ahead is that much later.
    resume(ms) { paused = false; for (const e of queue) e.at += ms; arrange(); },
  };
}

function workerMain() {
  const RENDER_AHEAD_MS = 100; // a show further ahead of its moment than this sleeps
  const WAKE_AHEAD_MS = 50; // until it is this far ahead
  const MAX_LAG_MS = 100; // further behind than this, the show's clock moves to now
  const ASYNCIFY_UNWINDING = 1, ASYNCIFY_REWINDING = 2;
  const MS_PER_UNIT = 1000 / SHOW.UNITS_PER_SECOND;
  let exports, memory, stack, test, stopFrame, skipUnits, pageOrigin;
  let origin = null; // the clock's time at timeline time 0, in ms
  let reached = 0; // the timeline time the show has reached
  let asleep = false, paused = false, wakeAt = 0, timer = null;
  let epoch = 0; // resumes so far: the page moves the moments stamped before each
  let shown = null; // the pixels and colours last posted
  let screen = null; // the presenter, when the page has handed its canvas over
  const words = new Uint32Array(SHOW.COLOURS);
  const yielded = new MessageChannel(); // test runs go back to the event loop this way, at once
  // One clock for the page and the worker.
  const now = () => performance.timeOrigin + performance.now();
  const dueAt = (units) => origin + units * MS_PER_UNIT;
  const stamp = (units) => (origin === null ? 0 : dueAt(units) - pageOrigin);

  class Stop {}

  // Inside an import: sets the show's call stack aside, to be taken up again
  // in the same import at wakeAt.
  function sleepUntil(t) {
    wakeAt = t;
    stack = exports.web_async_stack();
    exports.asyncify_start_unwind(stack);
  }
  // At the top of an import that may sleep: true when this call is the show
  // coming back to it after a sleep.
  function waking() {
    if (exports.asyncify_get_state() !== ASYNCIFY_REWINDING) return false;
    exports.asyncify_stop_rewind();
    return true;
  }

  // The show has reached timeline time `units`: the clock starts with the
  // first moment shown and, after a stall, moves on to now.
  function keepUp(units) {
    reached = Math.max(reached, units);
    if (test || units < skipUnits) return;
    const t = now();
    if (origin === null || t - dueAt(units) > MAX_LAG_MS) origin = t - units * MS_PER_UNIT;
  }
  // Sleeps when the show is too far ahead of the clock.
  function keepBack(units) {
    if (test || origin === null) return;
    if (dueAt(units) - now() > RENDER_AHEAD_MS) sleepUntil(dueAt(units) - WAKE_AHEAD_MS);
  }

  function sameBytes(a, b) {
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // Frames, the display switched off and the end: to the presenter here, or to the page's.
  function present(e, transfer) {
    if (screen) screen.push(e);
    else postMessage(e, transfer);
  }

  const env = {
    web_set_display(on) {
      present({ type: "display", on: !!on, at: stamp(reached), epoch });
    },
    web_pace_to(t) {
      if (waking()) return;
      keepUp(t);
      keepBack(t);
    },
    web_show_frames(first, count, pixelsAt, dacAt) {
      if (waking()) return;
      const last = first + count - 1;
      if (last * SHOW.UNITS_PER_FRAME <= skipUnits) return;
      const view = new Uint8Array(memory.buffer, pixelsAt, SHOW.PIXELS);
      const dac = new Uint8Array(memory.buffer, dacAt, SHOW.DAC_BYTES).slice();
      if (test) {
        colourWords(dac, words);
        postMessage({ type: "hash", first, count, hash: frameHash(view, words) });
        if (stopFrame !== null && last >= stopFrame) {
          const pixels = view.slice();
          present({ type: "frame", first, count, pixels, dac, at: 0, epoch }, [pixels.buffer, dac.buffer]);
          throw new Stop();
        }
        // Every frame of a test run goes through a sleep, as played ones do.
        sleepUntil(0);
        return;
      }
      // A frame already on show (the retrace after a fade step) is not posted again.
      const units = Math.max(first * SHOW.UNITS_PER_FRAME, skipUnits);
      keepUp(units);
      if (!shown || !sameBytes(shown.dac, dac) || !sameBytes(shown.pixels, view)) {
        shown = { pixels: view.slice(), dac };
        // Posted, a copy goes; shown here, the frame itself, which nothing changes.
        if (screen) screen.push({ type: "frame", first, count, pixels: shown.pixels, dac, at: stamp(units) });
        else {
          const pixels = shown.pixels.slice();
          postMessage({ type: "frame", first, count, pixels, dac: dac.slice(), at: stamp(units), epoch }, [pixels.buffer]);
        }
      }
      keepBack(units);
    },
  };
  const wasi = {
    fd_write() { return 0; }, fd_close() { return 0; }, fd_seek() { return 0; },
    proc_exit(status) { throw new Error("the show stopped with status " + status); },
  };

  // Runs the show until it sleeps, ends or is stopped.
  function run() {
    try {
      exports.web_run_show();
    } catch (e) {
      if (!(e instanceof Stop)) throw e;
      postMessage({ type: "stopped" });
      return;
    }
    if (exports.asyncify_get_state() === ASYNCIFY_UNWINDING) {
      exports.asyncify_stop_unwind();
      asleep = true;
      arrangeWake();
      return;
    }
    present({ type: "end", at: stamp(reached), epoch });
  }
  function arrangeWake() {
    if (!asleep || paused) return;
    if (test) yielded.port2.postMessage(0);
    else timer = setTimeout(wake, Math.max(0, wakeAt - now()));
  }
  function wake() {
    timer = null;
    if (!asleep || paused) return;
    asleep = false;
    exports.asyncify_start_rewind(stack);
    run();
  }
  yielded.port1.onmessage = wake;

  onmessage = (event) => {
    const m = event.data;
    if (m.type === "pause") {
      paused = true;
      clearTimeout(timer);
      if (screen) screen.pause();
    } else if (m.type === "resume") {
      // The page was hidden for m.shift ms: every moment from here on is that much later.
      paused = false;
      epoch++;
      if (origin !== null) origin += m.shift;
      wakeAt += m.shift;
      if (screen) screen.resume(m.shift);
      arrangeWake();
    } else if (m.type === "size") {
      screen.resize(m.width, m.height);
    } else if (m.type === "start") {
      // A fresh run, also after the end of the last one: the show's clock,
      // sleep and last frame start anew.
      ({ test, stopFrame, skipUnits } = m);
      origin = null;
      reached = 0;
      asleep = false;
      clearTimeout(timer);
      epoch = 0;
      shown = null;
      if (m.canvas) {
        screen = presenter(m.canvas, (stats) => postMessage(stats ? { type: "drawn", ...stats } : { type: "finished" }));
        screen.resize(m.width, m.height);
      }
      if (screen) screen.clear();
      // Moments are stamped on the clock of the thread that shows them.
      pageOrigin = screen ? performance.timeOrigin : m.pageOrigin;
      const instance = new WebAssembly.Instance(m.module, { env, wasi_snapshot_preview1: wasi });
      exports = instance.exports;
      memory = exports.memory;
      exports._initialize();
      run();
    }
  };
  // Whether this worker can show the frames itself, on a canvas the page hands over.
  postMessage({ type: "ready", canShow: typeof OffscreenCanvas === "function" && typeof requestAnimationFrame === "function" });
}

// What the worker runs: its functions, named one by one, after SHOW.
const WORKER_PARTS = [colourWords, frameHash, presenter, workerMain];

// The module in base64, filled in for the single-file page by the build (site.js).
const INLINE_MODULE = "";

// ---- the page ----
function page() {
  const CAPTION_MS = 3000; // the caption stays this long after the start and after the pointer moves
  const POLICY_WAIT_MS = 100; // a failure waits this long for the policy's report of what it blocked
  const canvas = document.getElementById("screen");
  const notice = document.getElementById("notice");
  const again = document.getElementById("again");
  const fullscreenButton = document.getElementById("fullscreen");
  const params = new URLSearchParams(location.search);
  const test = params.has("test");
  const stopFrame = params.has("stop") ? Number(params.get("stop")) : null;
  // ?from=SECONDS starts the show at that moment of show time.
  const fromUnits = Math.max(0, Math.round(Number(params.get("from")) * SHOW.UNITS_PER_SECOND) || 0);
  // What a test reads: every frame's hash, the frame drawn last, how many
  // draws took how long and in which thread, how it ended, and why it could not.
  const probe = { hashes: [], drawn: 0, draws: 0, drawMs: 0, refreshes: 0, drawnIn: null, ended: false, stopped: false, error: null,
                  cause: null, isolated: self.crossOriginIsolated === true };
  window.paperMoons = probe;
  // The script is running: the notice for a script that never ran goes.
  document.getElementById("unstarted").remove();

  // A failure: the viewer reads `words` on the picture, the site's owner
  // reads `cause` in the console. The first failure stays.
  function fail(words, cause) {
    if (probe.error !== null) return;
    probe.error = words;
    probe.cause = cause;
    console.error("Paper Moons: " + cause);
    notice.textContent = words;
    notice.hidden = false;
    fullscreenButton.hidden = true;
    again.hidden = true;
    document.body.classList.remove("playing");
  }

  // What the site's Content-Security-Policy blocked, as it reports it. A
  // failure to start waits a moment for these, as they may come after it.
  const blocked = [];
  document.addEventListener("securitypolicyviolation", (e) => blocked.push(e));
  const policyHeld = (what) => blocked.find((e) => what.test(e.effectiveDirective || e.violatedDirective || ""));
  function policyCause(e) {
    return `the site's Content-Security-Policy (directive ${e.effectiveDirective || e.violatedDirective}) blocked ` +
           `${e.blockedURI || "it"}; the page needs at least: default-src 'self'; script-src 'self' 'wasm-unsafe-eval'` +
           (INLINE_MODULE ? " and, in this single file, its script's hash, style-src with its style's hash, img-src data: and worker-src blob:" : "");
  }
  function failLater(decide) {
    setTimeout(() => { const [words, cause] = decide(); fail(words, cause); }, POLICY_WAIT_MS);
  }

  // ---- the picture: as large as the window at 4:3, enlarged as the window player does ----

  // Who draws: the worker, once the canvas is handed over to it; or the page,
  // with its own presenter. Until the worker has said which, nothing: the
  // canvas shows its black background.
  let size = { width: 0, height: 0 }, screen = null, handedOver = false;
  let module = null, worker = null, started = false, ended = false;

  // The largest 4:3 box of whole device pixels in the window, centred.
  function layout() {
    const ratio = window.devicePixelRatio || 1;
    const W = Math.round(window.innerWidth * ratio), H = Math.round(window.innerHeight * ratio);
    const width = Math.max(4, 4 * Math.floor(Math.min(W / 4, H / 3))), height = (width * 3) / 4;
    const left = Math.floor((W - width) / 2), top = Math.floor((H - height) / 2);
    Object.assign(canvas.style, { margin: "0", width: width / ratio + "px", height: height / ratio + "px",
                                  left: left / ratio + "px", top: top / ratio + "px" });
    if (size.width === width && size.height === height) return;
    size = { width, height };
    if (screen) screen.resize(width, height);
    else if (handedOver) worker.postMessage({ type: "size", width, height });
  }
  window.addEventListener("resize", layout);
  // An <iframe> may have no size yet when its script runs, and gets it
  // without a resize event.
  if (typeof ResizeObserver === "function") new ResizeObserver(layout).observe(document.documentElement);
  layout();

  // What this browser lacks, named one by one.
  const lacking = [];
  if (typeof WebAssembly !== "object") lacking.push("WebAssembly");
  if (typeof Worker !== "function") lacking.push("Web Workers");
  if (INLINE_MODULE && (typeof Blob !== "function" || typeof URL.createObjectURL !== "function")) lacking.push("Blob URLs");
  if (lacking.length) {
    const list = lacking.length === 1 ? lacking[0] : lacking.slice(0, -1).join(", ") + " and " + lacking[lacking.length - 1];
    fail(`This page needs a browser with ${list}; this one lacks ${lacking.length === 1 ? "it" : "them"}.`, "the browser lacks " + list);
    return;
  }
  // The site form opened from the disk cannot fetch its module, nor start its worker.
  if (location.protocol === "file:" && !INLINE_MODULE) {
    fail("This page plays only from a web server, not opened from the disk. The single-file version of the show, papermoons.html, plays from the disk.",
         "opened as a file: the site form must be served over HTTP; papermoons.html (the single file) plays from file://");
    return;
  }
  // In a frame sandboxed without allow-same-origin the page has no origin of
  // its own: its worker and its module are another origin's files to it.
  if (self.origin === "null" && !INLINE_MODULE) {
    fail("The show cannot play in this frame: the page that holds the frame does not let it load its own files.",
         "the page is framed with sandbox but without allow-same-origin, so its origin is opaque and its worker and papermoons.wasm " +
         "are cross-origin to it; add allow-same-origin to the frame's sandbox attribute");
    return;
  }

  // ---- the caption, fullscreen ----

  let awakeTimer = null;
  function wakeCaption() {
    document.body.classList.add("awake");
    clearTimeout(awakeTimer);
    awakeTimer = setTimeout(() => document.body.classList.remove("awake"), CAPTION_MS);
  }
  window.addEventListener("pointermove", wakeCaption);

  // Only where the page may go fullscreen (an <iframe> may not) is it offered.
  const fullscreenEnabled = document.fullscreenEnabled === true && typeof document.documentElement.requestFullscreen === "function";
  function toggleFullscreen() {
    if (!fullscreenEnabled || probe.error !== null) return;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(() => {});
  }
  fullscreenButton.hidden = !fullscreenEnabled;
  fullscreenButton.addEventListener("click", toggleFullscreen);
  canvas.addEventListener("dblclick", toggleFullscreen);
  window.addEventListener("keydown", (e) => {
    if (e.key === "F11" && fullscreenEnabled) { e.preventDefault(); toggleFullscreen(); }
  });

  // ---- the show in its worker ----

  let hiddenAt = null; // when the tab was hidden, while it is
  let moved = 0; // ms that every moment has been put off by hidden spells
  const movedAt = [0]; // moved, as it was when the worker had seen n resumes
  // Served: this script. The single file: its worker's parts, as a blob.
  const workerURL = INLINE_MODULE
    ? URL.createObjectURL(new Blob(
      ['"use strict";\nconst SHOW = ' + JSON.stringify(SHOW) + ";\n" + WORKER_PARTS.join("\n") + "\nworkerMain();\n"],
      { type: "text/javascript" }))
    : SCRIPT_URL;
  const workerName = INLINE_MODULE ? "its worker" : "its worker (papermoons.js)";

  function finish() {
    probe.ended = ended = true;
    document.body.classList.remove("playing");
    again.hidden = false;
  }

  // After each picture, what the presenter counted; null: the show has ended.
  function drawn(stats) {
    if (stats) ({ drawn: probe.drawn, draws: probe.draws, drawMs: probe.drawMs, refreshes: probe.refreshes } = stats);
    else finish();
  }

  // The worker failed: before it said it was ready, it could not be
  // started at all (blocked or missing); after, the show failed inside it.
  let workerReady = false;
  function workerFailed(e) {
    const message = e && typeof e.message === "string" && e.message ? e.message : null;
    const where = message && e.filename ? ` (${e.filename}:${e.lineno})` : "";
    if (workerReady || message) {
      fail("The show stopped because of an error inside it.", "the show failed in its worker: " + (message || "an error without a message") + where);
      return;
    }
    failLater(() => {
      const held = policyHeld(/^(worker|script|child|default)-src/);
      if (held) return ["The show cannot start: this site's security policy blocks the part of the page that plays it.", policyCause(held)];
      return ["The show cannot start: the part of the page that plays it could not be loaded.",
              `${workerName} could not be started: ${workerURL.startsWith("blob:") ? "the blob: URL was refused" : workerURL + " is missing or was refused"}`];
    });
  }

  // Starts the show from timeline time skipUnits (0: the start). One worker
  // serves every run, since the canvas can be handed over only once.
  function start(skipUnits) {
    if (probe.error !== null) return;
    again.hidden = true;
    started = true;
    probe.ended = ended = false;
    moved = 0;
    movedAt.length = 1;
    document.body.classList.add("playing");
    if (!test) wakeCaption();
    const run = (offscreen) => {
      const message = { type: "start", module, test, stopFrame, skipUnits, pageOrigin: performance.timeOrigin };
      if (offscreen) worker.postMessage({ ...message, canvas: offscreen, ...size }, [offscreen]);
      else worker.postMessage(message);
    };
    if (worker) {
      if (screen) screen.clear();
      run(null);
      return;
    }
    try {
      worker = new Worker(workerURL);
    } catch (e) {
      workerFailed(null);
      return;
    }
    worker.onerror = (e) => { e.preventDefault(); workerFailed(e); };
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.type === "hash") probe.hashes.push([m.first, m.count, m.hash]);
      else if (m.type === "stopped") probe.stopped = true;
      else if (m.type === "drawn") drawn(m);
      else if (m.type === "finished") drawn(null);
      else if (m.type === "ready") {
        workerReady = true;
        // Drawn in the worker, a picture goes from there to the screen: the
        // page runs no script for it and makes no frame of its own.
        if (m.canShow && typeof canvas.transferControlToOffscreen === "function") {
          handedOver = true;
          probe.drawnIn = "worker";
          run(canvas.transferControlToOffscreen());
        } else {
          probe.drawnIn = "page";
          screen = presenter(canvas, drawn);
          screen.resize(size.width, size.height);
          run(null);
        }
      } else {
        // Frames, display and end, stamped before the worker saw the latest resumes, come later by those.
        m.at += moved - movedAt[m.epoch];
        screen.push(m);
      }
    };
  }

  // A hidden tab pauses the show: the worker sleeps on without a timer, the
  // page draws nothing; shown again, every moment ahead moves by the time
  // it was hidden.
  document.addEventListener("visibilitychange", () => {
    if (!module || ended || test || probe.error !== null) return;
    if (document.hidden) {
      if (!started || hiddenAt !== null) return;
      hiddenAt = performance.now();
      if (screen) screen.pause();
      worker.postMessage({ type: "pause" });
    } else if (!started) {
      start(fromUnits);
    } else if (hiddenAt !== null) {
      const shift = performance.now() - hiddenAt;
      hiddenAt = null;
      moved += shift;
      movedAt.push(moved);
      if (screen) screen.resume(shift);
      worker.postMessage({ type: "resume", shift });
    }
  });
  again.addEventListener("click", () => start(0));

  // Served, the page fetches the module; the single-file page carries it.
  // Each way it can fail is told apart: not there, not downloaded, blocked
  // by the policy, not compiled.
  class LoadFailure {
    constructor(words, cause) { this.words = words; this.cause = cause; }
  }
  const moduleName = INLINE_MODULE ? "the show's program" : "the show's program (papermoons.wasm)";
  const bytes = INLINE_MODULE
    ? Promise.resolve(Uint8Array.from(atob(INLINE_MODULE), (c) => c.charCodeAt(0)))
    : fetch("papermoons.wasm").then((r) => {
      if (r.status === 404) throw new LoadFailure("The show cannot start: its file papermoons.wasm is missing from this site.",
                                                  "papermoons.wasm: 404 Not Found");
      if (!r.ok) throw new LoadFailure(`The show cannot start: this site did not send its file papermoons.wasm (error ${r.status}).`,
                                       `papermoons.wasm: ${r.status} ${r.statusText}`);
      return r.arrayBuffer();
    }, (e) => {
      throw new LoadFailure("The show cannot start: its file papermoons.wasm could not be downloaded.", "papermoons.wasm could not be fetched: " + e);
    });
  bytes
    .then((b) => WebAssembly.compile(b).catch((e) => {
      throw new LoadFailure(`The show cannot start: ${moduleName} is damaged.`, "the module could not be compiled: " + e);
    }))
    .then((m) => { module = m; if (!document.hidden || test) start(fromUnits); })
    .catch((e) => failLater(() => {
      const held = policyHeld(/^(connect|script|default)-src/);
      if (held && held.effectiveDirective === "connect-src")
        return ["The show cannot start: this site's security policy blocks the download of the show itself.", policyCause(held)];
      if (held) return ["The show cannot start: this site's security policy does not allow WebAssembly, which the show is made of.", policyCause(held)];
      if (e instanceof LoadFailure) return [e.words, e.cause];
      return ["The show cannot start because of an error in the page.", "the page failed: " + e];
    }));
}

// This script in the page, or as the served page's worker.
const SCRIPT_URL = typeof document === "object" && document.currentScript ? document.currentScript.src : null;
if (typeof document === "object") page();
else workerMain();
