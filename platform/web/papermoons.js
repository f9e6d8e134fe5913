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
  FRAMES: 16617, // the timeline's frames; frame k is on show from (k - 1) / 70 s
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
  const stats = { first: 0, drawn: 0, draws: 0, drawMs: 0, refreshes: 0 };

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
    stats.first = frame.first;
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
  let still = false; // paused after a seek: the first frame to come is drawn at once

  // A frame drawn at a refresh reaches the screen at the next one: so a frame
  // due before then is drawn now, and never shows early.
  let refreshMs = 0, lastRefresh = null;
  function arrange() {
    if (framePending || !queue.length) return;
    clearTimeout(timer);
    if (paused) {
      if (still) { framePending = true; requestAnimationFrame(present); }
      return;
    }
    const wait = queue[0].at - refreshMs - performance.now();
    if (wait > TIMER_BEYOND_MS) timer = setTimeout(arrange, wait - TIMER_BEYOND_MS / 2);
    else { framePending = true; requestAnimationFrame(present); }
  }
  function shown(frame) {
    const t = performance.now();
    draw(frame);
    stats.draws++;
    stats.drawMs += performance.now() - t;
    told(stats);
  }
  // At a display refresh: the newest frame that is due; those it passed are never drawn.
  function present(time) {
    framePending = false;
    stats.refreshes++;
    // The refresh interval: the shortest seen between two refreshes in a row.
    if (lastRefresh !== null && time > lastRefresh) refreshMs = Math.min(refreshMs || Infinity, Math.max(4, time - lastRefresh));
    lastRefresh = null;
    if (paused) {
      const i = still ? queue.findIndex((e) => e.type === "frame") : -1;
      if (i >= 0) {
        const frame = queue[i];
        queue.splice(0, i + 1);
        still = false;
        shown(frame);
      }
      return;
    }
    let frame = null;
    while (queue.length && queue[0].at <= time + refreshMs) {
      const e = queue.shift();
      if (e.type === "frame") frame = e;
      else if (e.type === "display" && !e.on) { frame = null; blank(); }
      else if (e.type === "end") told(null);
    }
    if (frame) { still = false; shown(frame); }
    arrange();
    if (framePending) lastRefresh = time;
  }

  return {
    resize,
    // A frame, the display switched off or the end, stamped with its moment.
    push(e) { queue.push(e); arrange(); },
    // A new run of the show: nothing of the last one is left to come.
    clear() { queue.length = 0; },
    // The show moves elsewhere: nothing queued is shown; paused, the first frame to come is.
    seek() { queue.length = 0; still = true; },
    // Returns the timeline frames the picture on show stands for, or null.
    pause() { paused = true; clearTimeout(timer); return onShow ? { first: onShow.first, last: onShow.first + onShow.count - 1 } : null; },
    // After ms held: every moment ahead is that much later.
    resume(ms) { paused = false; still = false; for (const e of queue) e.at += ms; arrange(); },
  };
}

function workerMain() {
  const RENDER_AHEAD_MS = 100; // a show further ahead of its moment than this sleeps
  const WAKE_AHEAD_MS = 50; // until it is this far ahead
  const MAX_LAG_MS = 100; // further behind than this, the show's clock moves to now
  const SNAPSHOT_FRAMES = 700; // the scout keeps the show's state every 10 s of show time
  const SCOUT_SLICE_FRAMES = 35; // and gives the thread back every half second of show time
  const ASYNCIFY_UNWINDING = 1, ASYNCIFY_REWINDING = 2;
  const MS_PER_UNIT = 1000 / SHOW.UNITS_PER_SECOND;
  let module, exports, memory, stack, test, stopFrame, skipUnits, pageOrigin;
  let origin = null; // the clock's time at timeline time 0, in ms
  let reached = 0; // the timeline time the show has reached
  let asleep = false, paused = false, wakeAt = 0, timer = null;
  let pausedAt = null; // while paused: the moment the picture on show was due
  let run = 0; // the page's number for the present run, on everything posted
  let shown = null; // the pixels and colours last posted
  let screen = null; // the presenter, when the page has handed its canvas over
  const words = new Uint32Array(SHOW.COLOURS);
  const yielded = new MessageChannel(); // test runs go back to the event loop this way, at once
  // One clock for the page and the worker.
  const now = () => performance.timeOrigin + performance.now();
  const dueAt = (units) => origin + units * MS_PER_UNIT;
  const stamp = (units) => (origin === null ? 0 : dueAt(units) - pageOrigin);

  class Stop {}

  // Sets an instance's call stack aside (inside an import); returns where it is kept.
  function unwind(ex) {
    const kept = ex.web_async_stack();
    ex.asyncify_start_unwind(kept);
    return kept;
  }
  // At the top of an import that may sleep: true when this call is the show
  // coming back to it after a sleep.
  function rewinding(ex) {
    if (ex.asyncify_get_state() !== ASYNCIFY_REWINDING) return false;
    ex.asyncify_stop_rewind();
    return true;
  }
  // The show's call stack set aside, to be taken up again in the same import at wakeAt.
  function sleepUntil(t) {
    wakeAt = t;
    stack = unwind(exports);
  }
  const waking = () => rewinding(exports);

  // The show has reached timeline time `units`: the clock starts with the
  // first moment shown and, after a stall, moves on to now. Paused, the
  // picture then shown is the one to go on from.
  function keepUp(units) {
    reached = Math.max(reached, units);
    if (test || units < skipUnits) return;
    const t = now();
    if (origin === null || t - dueAt(units) > MAX_LAG_MS) {
      origin = t - units * MS_PER_UNIT;
      if (paused) pausedAt = t;
    }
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
    else postMessage({ ...e, run }, transfer);
  }

  const env = {
    web_set_display(on) {
      present({ type: "display", on: !!on, at: stamp(reached) });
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
          present({ type: "frame", first, count, pixels, dac, at: 0 }, [pixels.buffer, dac.buffer]);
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
          present({ type: "frame", first, count, pixels, dac: dac.slice(), at: stamp(units) }, [pixels.buffer]);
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
  function runShow() {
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
    present({ type: "end", at: stamp(reached) });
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
    runShow();
  }
  yielded.port1.onmessage = wake;

  // ---- the scout: a second run of the show at full speed, which keeps its
  // whole state (its memory and stack pointer, set aside in an import) every
  // SNAPSHOT_FRAMES, so that a seek starts from the nearest one before it ----
  const snapshots = []; // in timeline order: { last, reached, kept, sp, bytes }
  let scout = null;
  const scoutTurn = new MessageChannel(); // its slices, one a turn of the event loop
  const scoutEnv = {
    web_set_display() {},
    web_pace_to(t) {
      if (rewinding(scout.ex)) return;
      scout.reached = Math.max(scout.reached, t);
    },
    web_show_frames(first, count) {
      if (rewinding(scout.ex)) return;
      scout.last = first + count - 1;
      scout.reached = Math.max(scout.reached, first * SHOW.UNITS_PER_FRAME);
      if (scout.last >= scout.sliceEnd) scout.kept = unwind(scout.ex);
    },
  };
  function startScout() {
    const ex = new WebAssembly.Instance(module, { env: scoutEnv, wasi_snapshot_preview1: wasi }).exports;
    ex._initialize();
    scout = { ex, kept: 0, last: 0, reached: 0, sliceEnd: SCOUT_SLICE_FRAMES, next: SNAPSHOT_FRAMES, began: now(), busyMs: 0 };
    scoutTurn.port2.postMessage(0);
  }
  scoutTurn.port1.onmessage = () => {
    const s = scout, t = now();
    if (s.kept) s.ex.asyncify_start_rewind(s.kept);
    s.ex.web_run_show();
    s.busyMs += now() - t;
    if (s.ex.asyncify_get_state() !== ASYNCIFY_UNWINDING) {
      scout = null;
      postMessage({ type: "scouted", ms: s.busyMs, wallMs: now() - s.began, snapshots: snapshots.length,
                    bytes: snapshots.reduce((n, k) => n + k.bytes.length, 0) });
      return;
    }
    s.ex.asyncify_stop_unwind();
    if (s.last >= s.next) {
      snapshots.push({ last: s.last, reached: s.reached, kept: s.kept, sp: s.ex.stackSave(), bytes: new Uint8Array(s.ex.memory.buffer).slice() });
      s.next = s.last + SNAPSHOT_FRAMES;
    }
    s.sliceEnd = s.last + SCOUT_SLICE_FRAMES;
    scoutTurn.port2.postMessage(0);
  };

  // A fresh instance of the show, from its start.
  function instantiate() {
    exports = new WebAssembly.Instance(module, { env, wasi_snapshot_preview1: wasi }).exports;
    memory = exports.memory;
    exports._initialize();
    reached = 0;
  }
  // Runs the show to timeline time `units` at full speed and plays on from
  // there: from the nearest state kept before the frame on show then (its
  // memory and stack pointer put back, its call stack taken up again in the
  // import where it was set aside), else from the start.
  function seek(units) {
    skipUnits = units;
    origin = null;
    shown = null;
    asleep = false;
    clearTimeout(timer);
    if (paused) pausedAt = now();
    if (screen) screen.seek();
    const frame = Math.floor(units / SHOW.UNITS_PER_FRAME) + 1;
    let from = null;
    for (const k of snapshots) if (k.last < frame) from = k;
    if (!from) {
      instantiate();
      runShow();
      return;
    }
    new Uint8Array(memory.buffer).set(from.bytes);
    exports.stackRestore(from.sp);
    reached = from.reached;
    exports.asyncify_start_rewind(from.kept);
    runShow();
  }

  onmessage = (event) => {
    const m = event.data;
    if (m.type === "pause") {
      if (!paused) pausedAt = now();
      paused = true;
      clearTimeout(timer);
      const held = screen ? screen.pause() : null;
      if (screen) postMessage({ type: "held", run, ...held });
    } else if (m.type === "resume") {
      // Held for `shift` ms since the picture on show was due: every moment from here on is that much later.
      if (!paused) return;
      const shift = now() - pausedAt;
      paused = false;
      pausedAt = null;
      if (origin !== null) origin += shift;
      wakeAt += shift;
      if (screen) screen.resume(shift);
      else postMessage({ type: "resumed", run, shift });
      arrangeWake();
    } else if (m.type === "seek") {
      run = m.run;
      seek(m.units);
    } else if (m.type === "size") {
      screen.resize(m.width, m.height);
    } else if (m.type === "start") {
      // A fresh run, also after the end of the last one: the show's clock,
      // sleep and last frame start anew.
      ({ test, stopFrame, run, paused } = m);
      module = m.module;
      pausedAt = paused ? now() : null;
      if (m.canvas) {
        screen = presenter(m.canvas, (stats) => postMessage(stats ? { type: "drawn", run, ...stats } : { type: "finished", run }));
        screen.resize(m.width, m.height);
      }
      if (screen) {
        screen.clear();
        if (paused) screen.pause();
        else screen.resume(0);
      }
      // Moments are stamped on the clock of the thread that shows them.
      pageOrigin = screen ? performance.timeOrigin : m.pageOrigin;
      if (!test && !scout && !snapshots.length) startScout();
      seek(m.skipUnits);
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
  const controls = document.getElementById("controls");
  const pauseButton = document.getElementById("pause");
  const timeline = document.getElementById("timeline");
  const clock = document.getElementById("clock");
  const gate = document.getElementById("gate");
  const params = new URLSearchParams(location.search);
  const test = params.has("test");
  const stopFrame = params.has("stop") ? Number(params.get("stop")) : null;
  const FIRST_PAGE_FRAME = 254; // the first page of text at its fullest
  const CLOSING_PAGE_FRAME = SHOW.FRAMES - 356; // the closing page at its fullest, held 1.5 s, then faded out in 3.6 s
  const FRAMES_PER_SECOND = SHOW.UNITS_PER_SECOND / SHOW.UNITS_PER_FRAME;
  // A moment of show time: 90, 1:30, 0:01:30, 1:30.5, 90s, 1m30s, 1500ms; in whole ms, or null.
  function parseTime(text) {
    let m = /^(?:(\d+):)?(?:(\d+):)?(\d+(?:\.\d*)?)$/.exec(text);
    if (m) return Math.round(((Number(m[1] || 0) * (m[2] !== undefined ? 60 : 1)) * 60 + Number(m[2] || 0) * 60 + Number(m[3])) * 1000);
    m = /^(?:(\d+)h)?(?:(\d+)m(?!s))?(?:(\d+(?:\.\d*)?)s)?(?:(\d+)ms)?$/.exec(text);
    if (m && text) return Math.round(((Number(m[1] || 0) * 60 + Number(m[2] || 0)) * 60 + Number(m[3] || 0)) * 1000) + Number(m[4] || 0);
    return null;
  }
  // The frame on show at ms of show time, within the show.
  const frameAtMs = (ms) => Math.min(SHOW.FRAMES, Math.max(1, Math.floor((ms * FRAMES_PER_SECOND) / 1000) + 1));
  // #t=TIME, else ?from=SECONDS: where the show starts.
  function addressFrame() {
    const t = /^#t=(.+)$/.exec(location.hash), ms = t ? parseTime(decodeURIComponent(t[1])) : null;
    if (ms !== null) return frameAtMs(ms);
    return frameAtMs(Math.max(0, Math.round(Number(params.get("from")) * 1000) || 0));
  }
  // A frame's moment for the address: the first whole ms on which it is on show.
  function momentText(frame) {
    const ms = Math.ceil(((frame - 1) * 1000) / FRAMES_PER_SECOND), s = Math.floor(ms / 1000) % 60, rest = ms % 1000;
    return `${Math.floor(ms / 60000)}:${String(s).padStart(2, "0")}${rest ? "." + String(rest).padStart(3, "0").replace(/0+$/, "") : ""}`;
  }
  // m:ss of a frame's moment, for the clock.
  const clockText = (frame) => { const s = Math.floor((frame - 1) / FRAMES_PER_SECOND); return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`; };
  const reducedMotion = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  // What a test reads: every frame's hash, the frame drawn last, how many
  // draws took how long and in which thread, how it ended, and why it could not.
  const probe = { hashes: [], drawn: 0, draws: 0, drawMs: 0, refreshes: 0, drawnIn: null, ended: false, stopped: false, error: null,
                  cause: null, isolated: self.crossOriginIsolated === true, frame: 0, paused: false, run: 0, settled: -1,
                  seekMs: null, scouted: null };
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
    controls.hidden = true;
    gate.hidden = true;
    again.hidden = true;
    document.body.classList.remove("playing", "paused");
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

  // ---- the caption, its controls, fullscreen ----

  let awakeTimer = null;
  function wakeCaption() {
    document.body.classList.add("awake");
    clearTimeout(awakeTimer);
    awakeTimer = setTimeout(() => document.body.classList.remove("awake"), CAPTION_MS);
    showPosition();
  }
  window.addEventListener("pointermove", wakeCaption);
  // A tap gives no pointermove: any touch or click shows the caption too.
  window.addEventListener("pointerdown", wakeCaption);
  // Focus inside the caption keeps it shown (the style sheet), and its clock true.
  document.getElementById("caption").addEventListener("focusin", showPosition);

  // Only where the page may go fullscreen (an <iframe> may not) is it offered.
  const fullscreenEnabled = document.fullscreenEnabled === true && typeof document.documentElement.requestFullscreen === "function";
  function toggleFullscreen() {
    if (!fullscreenEnabled || probe.error !== null) return;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(() => {});
  }
  // The button says what it will do.
  function labelFullscreen() {
    const leave = !!document.fullscreenElement;
    fullscreenButton.textContent = leave ? "Leave fullscreen" : "Fullscreen";
    fullscreenButton.title = leave ? "Leave fullscreen (F11, Esc, or double-click the picture)" : "Fullscreen (F11, or double-click the picture)";
  }
  document.addEventListener("fullscreenchange", labelFullscreen);
  fullscreenButton.hidden = !fullscreenEnabled;
  fullscreenButton.addEventListener("click", toggleFullscreen);
  canvas.addEventListener("dblclick", toggleFullscreen);

  // ---- the show in its worker ----

  let paused = false; // the viewer paused the show
  let held = false; // the worker is told to hold: paused, or the tab hidden
  let run = 0; // this page's number for the run now wanted; the worker's messages carry it
  let seekFrame = null, seekSentAt = 0; // the run sent last, until its first picture is drawn
  let wantedFrame = null; // a seek asked for while another is under way
  // Where the show is: the frame on show at `at` (ms, performance.now()) while it plays, or held.
  let position = { frame: 1, at: 0 };
  const frameNow = () => (held || seekFrame !== null ? position.frame
    : Math.min(SHOW.FRAMES, position.frame + Math.floor(((performance.now() - position.at) * FRAMES_PER_SECOND) / 1000)));
  // Served: this script. The single file: its worker's parts, as a blob.
  const workerURL = INLINE_MODULE
    ? URL.createObjectURL(new Blob(
      ['"use strict";\nconst SHOW = ' + JSON.stringify(SHOW) + ";\n" + WORKER_PARTS.join("\n") + "\nworkerMain();\n"],
      { type: "text/javascript" }))
    : SCRIPT_URL;
  const workerName = INLINE_MODULE ? "its worker" : "its worker (papermoons.js)";

  // The timeline bar, the clock and, paused, the address: where the show is.
  let dragging = false, lastShown = 0;
  function showPosition() {
    const frame = frameNow();
    probe.frame = frame;
    lastShown = performance.now();
    if (!dragging) timeline.value = String(frame);
    const text = `${clockText(frame)} / ${clockText(SHOW.FRAMES)}`;
    if (clock.textContent !== text) clock.textContent = text;
    timeline.setAttribute("aria-valuetext", `${clockText(frame)} of ${clockText(SHOW.FRAMES)}`);
    if (test) return;
    const address = paused && !ended ? "#t=" + momentText(frame) : "";
    if (address !== location.hash && !(address === "" && location.hash === "")) {
      try { history.replaceState(null, "", location.pathname + location.search + address); } catch { /* an opaque origin */ }
    }
  }
  timeline.max = String(SHOW.FRAMES);
  timeline.addEventListener("input", () => seek(Number(timeline.value)));
  timeline.addEventListener("pointerdown", () => { dragging = true; });
  window.addEventListener("pointerup", () => {
    if (!dragging) return;
    dragging = false;
    // Pressed with the pointer, the bar lets the caption hide again.
    timeline.blur();
  });

  function finish() {
    probe.ended = ended = true;
    document.body.classList.remove("playing");
    pauseButton.textContent = "Play";
    again.hidden = false;
    again.focus();
    showPosition();
  }

  // After each picture, what the presenter counted; null: the show has ended.
  function drawn(stats) {
    if (!stats) { finish(); return; }
    ({ drawn: probe.drawn, draws: probe.draws, drawMs: probe.drawMs, refreshes: probe.refreshes } = stats);
    if (seekFrame !== null) {
      // The first picture of a seek: the frame asked for.
      probe.settled = run;
      probe.seekMs = performance.now() - seekSentAt;
      position = { frame: seekFrame, at: performance.now() };
      seekFrame = null;
      if (wantedFrame !== null) { const f = wantedFrame; wantedFrame = null; seek(f); }
      showPosition();
    } else if (!held) position = { frame: Math.min(stats.drawn, Math.max(stats.first, frameNow())), at: performance.now() };
    if (performance.now() - lastShown > 250 && (document.body.classList.contains("awake") || paused)) showPosition();
  }

  // The picture on show when the show was held stands for frames first .. last.
  function heldAt(range) {
    if (range && range.first !== undefined && seekFrame === null) position = { frame: Math.min(range.last, Math.max(range.first, frameNow())), at: 0 };
    showPosition();
  }

  // Holds the show while the viewer has paused it or the tab is hidden: the
  // worker sleeps on without a timer, the picture stays; let go, every
  // moment ahead moves by the time it was held.
  function hold() {
    const want = paused || document.hidden;
    if (!worker || want === held) return;
    const frame = frameNow();
    held = want;
    if (held) {
      position = { frame, at: 0 };
      const range = screen ? screen.pause() : null;
      worker.postMessage({ type: "pause" });
      if (screen) heldAt(range);
    } else {
      position = { frame, at: performance.now() };
      worker.postMessage({ type: "resume" });
    }
  }

  function setPaused(p) {
    if (probe.error !== null || !started) return;
    paused = probe.paused = p;
    pauseButton.textContent = p ? "Play" : "Pause";
    document.body.classList.toggle("paused", p);
    if (!p) gate.hidden = true;
    hold();
    showPosition();
  }

  // Shows frame `frame` (kept within the show) and plays on from it, or holds it while paused.
  function seek(frame) {
    if (probe.error !== null || !started || !worker) return;
    frame = Math.min(SHOW.FRAMES, Math.max(1, Math.round(frame)));
    if (ended) {
      probe.ended = ended = false;
      again.hidden = true;
      pauseButton.textContent = paused ? "Play" : "Pause";
      document.body.classList.add("playing");
    }
    position = { frame, at: performance.now() };
    if (seekFrame !== null) {
      // One seek at a time: while the bar is dragged only the latest place waits.
      wantedFrame = frame;
      showPosition();
      return;
    }
    seekFrame = frame;
    seekSentAt = performance.now();
    probe.run = ++run;
    if (screen) screen.seek();
    worker.postMessage({ type: "seek", run, units: (frame - 1) * SHOW.UNITS_PER_FRAME });
    showPosition();
  }

  pauseButton.addEventListener("click", () => (ended ? playFrom(1) : setPaused(!paused)));
  function playFrom(frame) {
    seek(frame);
    setPaused(false);
  }
  document.getElementById("play-show").addEventListener("click", () => playFrom(1));

  // The keys of a video player. On a button, Space and Enter press it.
  const SEEK_SECONDS = { ArrowLeft: -5, ArrowRight: 5, j: -10, l: 10 };
  window.addEventListener("keydown", (e) => {
    if (e.key === "F11" && fullscreenEnabled) { e.preventDefault(); toggleFullscreen(); return; }
    if (e.ctrlKey || e.altKey || e.metaKey || test || !started || probe.error !== null) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if ((key === " " || key === "Enter") && e.target instanceof HTMLButtonElement) return;
    if (key === " " || key === "k") {
      if (ended) playFrom(1);
      else setPaused(!paused);
    } else if (key in SEEK_SECONDS) seek(frameNow() + SEEK_SECONDS[key] * FRAMES_PER_SECOND);
    else if (key === "Home") seek(1);
    else if (key === "End") seek(CLOSING_PAGE_FRAME);
    else if (/^[0-9]$/.test(key)) seek(Math.floor((Number(key) * SHOW.FRAMES) / 10) + 1);
    else return;
    e.preventDefault();
    wakeCaption();
  }, true);
  window.addEventListener("hashchange", () => {
    if (/^#t=/.test(location.hash) && addressFrame() !== frameNow()) seek(addressFrame());
  });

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

  // Starts the show at timeline frame `frame`, playing or held there. One
  // worker serves every run, since the canvas can be handed over only once.
  function start(frame, startPaused) {
    if (probe.error !== null) return;
    again.hidden = true;
    started = true;
    probe.ended = ended = false;
    paused = probe.paused = held = startPaused;
    pauseButton.textContent = paused ? "Play" : "Pause";
    document.body.classList.toggle("paused", paused);
    if (!test) controls.hidden = false;
    document.body.classList.add("playing");
    seekFrame = position.frame = frame;
    if (!test) wakeCaption();
    seekSentAt = performance.now();
    probe.run = ++run;
    const run0 = (offscreen) => {
      const message = { type: "start", module, test, stopFrame, run, paused, skipUnits: (frame - 1) * SHOW.UNITS_PER_FRAME,
                        pageOrigin: performance.timeOrigin };
      if (offscreen) worker.postMessage({ ...message, canvas: offscreen, ...size }, [offscreen]);
      else worker.postMessage(message);
    };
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
      else if (m.type === "scouted") probe.scouted = m;
      else if (m.run !== run) return; // a run the page has left
      else if (m.type === "drawn") drawn(m);
      else if (m.type === "finished") drawn(null);
      else if (m.type === "held") heldAt(m);
      else if (m.type === "resumed") screen.resume(m.shift);
      else screen.push(m);
    };
    worker.addEventListener("message", (event) => {
      if (event.data.type !== "ready") return;
      workerReady = true;
      // Drawn in the worker, a picture goes from there to the screen: the
      // page runs no script for it and makes no frame of its own.
      if (event.data.canShow && typeof canvas.transferControlToOffscreen === "function") {
        handedOver = true;
        probe.drawnIn = "worker";
        run0(canvas.transferControlToOffscreen());
      } else {
        probe.drawnIn = "page";
        screen = presenter(canvas, drawn);
        screen.resize(size.width, size.height);
        if (paused) screen.pause();
        run0(null);
      }
    });
  }

  // With reduced motion asked for, the show waits on its first page for a
  // Play, with a word about its flicker.
  function begin() {
    if (reducedMotion && !test) {
      start(FIRST_PAGE_FRAME, true);
      gate.hidden = false;
    } else start(addressFrame(), false);
  }
  document.addEventListener("visibilitychange", () => {
    if (!module || test || probe.error !== null) return;
    if (!started) { if (!document.hidden) begin(); return; }
    hold();
  });
  again.addEventListener("click", () => playFrom(1));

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
    .then((m) => { module = m; if (!document.hidden || test) begin(); })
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
