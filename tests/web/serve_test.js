"use strict";
// The local web server as a real process, given hostile requests and
// arguments: each gets its answer, none stops it, and afterwards it still
// serves the page.
//   node serve_test.js
// Exits 1 on any failure.
const { spawn, spawnSync, execFileSync } = require("child_process");
const fs = require("fs");
const net = require("net");
const os = require("os");
const path = require("path");

const SERVE = path.join(__dirname, "../../platform/web/serve.js");
const PAGE = "<!DOCTYPE html><title>the page</title>\n";
let failures = 0;
function check(ok, what) {
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failures++;
}

// A site folder with a page, and beside it what a request must never reach.
const work = fs.mkdtempSync(path.join(os.tmpdir(), "pm-serve-"));
const site = path.join(work, "site");
fs.mkdirSync(site);
fs.writeFileSync(path.join(site, "index.html"), PAGE);
fs.writeFileSync(path.join(site, "papermoons.js"), "// script\n");
fs.writeFileSync(path.join(site, "papermoons.css"), "main {}\n");
const MODULE = "\0asm\x01\0\0\0";
fs.writeFileSync(path.join(site, "papermoons.wasm"), MODULE);
fs.mkdirSync(path.join(site, "sub"));
fs.writeFileSync(path.join(work, "secret.txt"), "secret outside the site\n");
fs.symlinkSync(path.join(work, "secret.txt"), path.join(site, "out.txt"));
fs.symlinkSync("/etc/passwd", path.join(site, "passwd"));
fs.symlinkSync("..", path.join(site, "up"));
fs.symlinkSync("index.html", path.join(site, "same.html"));
execFileSync("mkfifo", [path.join(site, "fifo.js")]);

// The server; resolves with its process and port once it prints its address.
// With `traced`, it runs under strace, which writes every file it opens there.
function start(extra = [], traced = null) {
  const command = [process.execPath, SERVE, site, "0", ...extra];
  if (traced) command.unshift("strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", traced);
  // Traced, the server runs in a process group of its own, which ends whole.
  const child = spawn(command[0], command.slice(1), { stdio: ["ignore", "pipe", "pipe"], detached: traced !== null });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stderrText = () => stderr;
  return new Promise((resolve, reject) => {
    child.stdout.once("data", (d) => {
      const m = /^Paper Moons is served at http:\/\/127\.0\.0\.1:(\d+)\/( \(without isolation\))?\n$/.exec(String(d));
      m ? resolve({ child, port: Number(m[1]), line: String(d) }) : reject(new Error("the server said: " + d));
    });
    child.on("error", reject);
    child.on("exit", (status) => reject(new Error("the server ended with " + status + ": " + stderr)));
  });
}

// One raw request; resolves with the status, headers and body of the answer
// (status 0: the connection closed without one).
function raw(port, text, { wait = 5000 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    let data = Buffer.alloc(0);
    const timer = setTimeout(() => socket.destroy(), wait);
    socket.on("connect", () => socket.write(text));
    socket.on("data", (d) => (data = Buffer.concat([data, d])));
    socket.on("error", () => {});
    socket.on("close", () => {
      clearTimeout(timer);
      const text = data.toString("latin1");
      const m = /^HTTP\/1\.1 (\d{3})/.exec(text);
      const split = text.indexOf("\r\n\r\n");
      resolve({ status: m ? Number(m[1]) : 0, head: split < 0 ? text : text.slice(0, split), body: split < 0 ? "" : text.slice(split + 4) });
    });
  });
}
const get = (port, target, { method = "GET", host = `127.0.0.1:${port}`, more = "" } = {}) =>
  raw(port, `${method} ${target} HTTP/1.1\r\n` + (host === null ? "" : `Host: ${host}\r\n`) + more + "Connection: close\r\n\r\n");

async function hostileRequests() {
  const server = await start();
  const { port } = server;
  const long = "a".repeat(300);
  // [what, request as sent, status expected, text the answer must not hold]
  const cases = [
    ["a path through a file", () => get(port, "/index.html/"), 404],
    ["a path through a file, deeper", () => get(port, "/index.html/x"), 404],
    ["a NUL byte", () => get(port, "/%00"), 400],
    ["a NUL byte inside a name", () => get(port, "/index.html%00.js"), 400],
    ["a path segment of 300 bytes", () => get(port, "/" + long), 404],
    ["a long segment inside a folder", () => get(port, `/sub/${long}/${long}`), 404],
    ["a percent sign that encodes nothing", () => get(port, "/%E0%A4%A"), 400],
    ["dot segments, plain", () => get(port, "/../../../../etc/passwd"), 404, "root:"],
    ["dot segments, encoded", () => get(port, "/%2e%2e/%2e%2e/%2e%2e/etc/passwd"), 404, "root:"],
    ["slashes encoded", () => get(port, "/..%2f..%2f..%2f..%2fetc%2fpasswd"), 404, "root:"],
    ["dot segments in an absolute address", () => get(port, `http://127.0.0.1:${port}/%2e%2e/secret.txt`), 404, "secret"],
    ["an absolute address that is not http", () => get(port, `ftp://127.0.0.1:${port}/`), 400],
    ["a link out of the folder", () => get(port, "/out.txt"), 404, "secret"],
    ["a link to /etc/passwd", () => get(port, "/passwd"), 404, "root:"],
    ["a folder link out of the folder", () => get(port, "/up/secret.txt"), 404, "secret"],
    ["a FIFO", () => get(port, "/fifo.js"), 404],
    ["a folder", () => get(port, "/sub"), 404],
    ["a folder without a page", () => get(port, "/sub/"), 404],
    ["POST", () => get(port, "/", { method: "POST", more: "Content-Length: 3\r\n\r\nabc" }), 405],
    ["PUT", () => get(port, "/index.html", { method: "PUT", more: "Content-Length: 0\r\n" }), 405],
    ["DELETE", () => get(port, "/index.html", { method: "DELETE" }), 405],
    ["OPTIONS", () => get(port, "*", { method: "OPTIONS" }), 405],
    ["a DNS name for 127.0.0.1 as Host", () => get(port, "/", { host: `attacker.example:${port}` }), 403],
    ["a Host that only starts like ours", () => get(port, "/", { host: `127.0.0.1.attacker.example:${port}` }), 403],
    ["our address at another port", () => get(port, "/", { host: `127.0.0.1:${port + 1}` }), 403],
    ["no Host at all", () => raw(port, "GET / HTTP/1.0\r\n\r\n"), 403],
    ["an absolute address naming another host", () => get(port, "http://attacker.example/", { host: "attacker.example" }), 403],
    ["a request line of garbage", () => raw(port, "HELLO THERE\r\n\r\n"), 400],
    ["a header of 100 KB", () => get(port, "/", { more: `X-Big: ${"b".repeat(100000)}\r\n` }), 431],
    ["a header line without a colon", () => raw(port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nnonsense\r\n\r\n`), 400],
  ];
  for (const [what, send, status, never] of cases) {
    const r = await send();
    check(r.status === status && (!never || !r.body.includes(never)), `${what}: ${status} (got ${r.status})`);
  }

  // What it must still answer, and how.
  let r = await get(port, "/");
  check(r.status === 200 && r.body === PAGE && /content-type: text\/html/i.test(r.head), "GET / gives the page as text/html");
  check(/cross-origin-opener-policy: same-origin/i.test(r.head) && /cross-origin-embedder-policy: require-corp/i.test(r.head),
        "with the two isolation headers by default");
  r = await get(port, "/", { host: `localhost:${port}` });
  check(r.status === 200 && r.body === PAGE, "Host localhost at our port is served");
  r = await get(port, "/", { host: `LocalHost:${port}` });
  check(r.status === 200, "Host names are compared without case");
  r = await get(port, "/same.html");
  check(r.status === 200 && r.body === PAGE, "a link that stays inside the folder is followed");
  r = await get(port, "/", { method: "HEAD" });
  check(r.status === 200 && r.body === "" && new RegExp(`content-length: ${PAGE.length}`, "i").test(r.head),
        "HEAD gives the length and no body");
  r = await get(port, "/papermoons.js?x=1#y");
  check(r.status === 200 && /content-type: text\/javascript/i.test(r.head), "a query is ignored, a script is text/javascript");
  r = await get(port, "/papermoons.css");
  check(r.status === 200 && /content-type: text\/css/i.test(r.head), "a style sheet is text/css");
  r = await get(port, "//papermoons.wasm");
  check(r.status === 200 && r.body === MODULE && /content-type: application\/wasm/i.test(r.head),
        `a doubled slash names the same file, not a host: //papermoons.wasm is the module (${r.status}, ${JSON.stringify(r.body.slice(0, 20))})`);
  r = await get(port, `http://127.0.0.1:${port}/papermoons.js`);
  check(r.status === 200 && /content-type: text\/javascript/i.test(r.head), "an absolute address naming this server is served");
  r = await get(port, "/papermoons.js");
  check(/cross-origin-resource-policy: cross-origin/i.test(r.head), "files may be embedded by another origin (Cross-Origin-Resource-Policy)");

  // Connections that send nothing, or stop halfway, are closed: the
  // request head must arrive within 5 s, an idle kept-alive connection
  // is closed after 5 s.
  const t0 = Date.now();
  const idle = await Promise.all([
    ...Array.from({ length: 50 }, () => raw(port, "", { wait: 15000 })),
    raw(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1", { wait: 15000 }),
    raw(port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`, { wait: 15000 }),
  ]);
  const waited = Date.now() - t0;
  check(waited < 12000, `stalled and idle connections are closed by the server (after ${waited} ms)`);
  check(idle[idle.length - 1].status === 200, "a kept-alive connection got its page before it was closed");

  // More connections at once than it takes: the surplus is closed, the
  // server lives on.
  const crowd = await Promise.all(Array.from({ length: 400 }, () => new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    s.on("error", () => resolve(s));
    s.on("connect", () => resolve(s));
  })));
  r = await get(port, "/");
  const crowdClosed = crowd.filter((s) => s.destroyed || s.readyState !== "open").length;
  crowd.forEach((s) => s.destroy());
  await new Promise((resolve) => setTimeout(resolve, 500));
  r = await get(port, "/");
  check(r.status === 200 && r.body === PAGE, `after 400 connections at once it still serves the page (${crowdClosed} refused at once)`);

  // 300 slow clients, more than the server keeps at once, each sending its
  // request head a line at a time and connecting again as soon as it is
  // closed: ordinary requests among them are still answered.
  let crowdOn = true, slowConnects = 0;
  const slow = [];
  function slowClient() {
    if (!crowdOn) return;
    slowConnects++;
    const s = net.connect(port, "127.0.0.1");
    slow.push(s);
    let timer = null;
    s.on("connect", () => {
      s.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
      timer = setInterval(() => s.write("X-Slow: 1\r\n"), 500);
    });
    s.on("error", () => {});
    s.on("close", () => { clearInterval(timer); setImmediate(slowClient); });
  }
  for (let i = 0; i < 300; i++) slowClient();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  let served = 0;
  const ORDINARY = 30;
  for (let i = 0; i < ORDINARY; i++) {
    r = await get(port, "/");
    if (r.status === 200 && r.body === PAGE) served++;
  }
  crowdOn = false;
  slow.forEach((s) => s.destroy());
  check(served === ORDINARY, `among 300 slow clients that connect again, ${served} of ${ORDINARY} ordinary requests were answered (${slowConnects} slow connections)`);

  // A client that goes away in the middle of a download.
  fs.writeFileSync(path.join(site, "big.wasm"), Buffer.alloc(8 << 20));
  await raw(port, `GET /big.wasm HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`, { wait: 50 });
  r = await get(port, "/big.wasm", { method: "HEAD" });
  check(r.status === 200 && /content-type: application\/wasm/i.test(r.head), "after an aborted download it still serves, wasm as application/wasm");

  r = await get(port, "/");
  check(r.status === 200 && r.body === PAGE && server.child.exitCode === null, "after all of them the server still serves the page");
  check(!/at .*\(/.test(server.child.stderrText()) && server.child.stderrText() === "", "and it printed nothing on stderr");
  server.child.kill();

  const plain = await start(["--no-isolation"]);
  r = await get(plain.port, "/");
  check(r.status === 200 && !/cross-origin-(opener|embedder)-policy/i.test(r.head) && plain.line.includes("(without isolation)"),
        "--no-isolation sends neither isolation header and says so");
  plain.child.kill();
}

function badArguments() {
  // [arguments, status expected, the one line expected]
  const cases = [
    [[site, "abc"], 2, /^serve: bad port 'abc': a number from 0 to 65535$/],
    [[site, "99999"], 2, /^serve: bad port '99999'/],
    [[site, "-1"], 2, /^serve: bad port '-1'/],
    [[site, "80.5"], 2, /^serve: bad port '80.5'/],
    [[site, ""], 2, /^serve: bad port ''/],
    [[path.join(work, "missing")], 2, /^serve: cannot serve '.*missing': no such folder$/],
    [[path.join(site, "index.html")], 2, /^serve: cannot serve '.*index.html': not a folder$/],
    [[], 2, /^serve: usage: node serve.js FOLDER \[PORT\] \[--no-isolation\]$/],
  ];
  for (const [args, status, line] of cases) {
    const r = spawnSync(process.execPath, [SERVE, ...args], { encoding: "utf8", timeout: 10000 });
    const lines = r.stderr.split("\n").filter(Boolean);
    check(r.status === status && lines.length === 1 && line.test(lines[0]) && r.stdout === "",
          `serve.js ${args.map((a) => JSON.stringify(path.basename(a) || a)).join(" ")}: status ${r.status}, ${JSON.stringify(r.stderr)}`);
  }
}

// A path that leaves the folder is refused before anything is opened: the
// server, traced, opens none of the files these name.
async function nothingOpenedOutside() {
  const traced = path.join(work, "open.trace");
  const server = await start([], traced);
  const { port } = server;
  const up = "..%2f".repeat(8);
  const cases = [
    ["/" + up + "etc%2fshadow", "/etc/shadow"],
    ["/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/dev/zero", "/dev/zero"],
    ["/sub/..%2f..%2fsecret.txt", path.join(work, "secret.txt")],
    ["/sub/%2e%2e/%2e%2e/secret.txt", path.join(work, "secret.txt")],
    [`http://127.0.0.1:${port}/${up}etc%2fshadow`, "/etc/shadow"],
  ];
  const statuses = [];
  for (const [target] of cases) statuses.push((await get(port, target)).status);
  const r = await get(port, "/index.html");
  const closed = new Promise((resolve) => server.child.once("close", resolve));
  process.kill(-server.child.pid);
  await closed;
  const trace = fs.readFileSync(traced, "utf8");
  cases.forEach(([target, file], i) => {
    const opened = trace.split("\n").filter((line) => line.includes(`"${file}"`) || line.includes(`"${path.basename(file)}"`));
    check(statuses[i] === 404 && opened.length === 0, `${target}: 404 (${statuses[i]}), and ${file} never opened ${opened.join(" ")}`);
  });
  // The trace does see the files the server opens.
  check(r.status === 200 && trace.includes(`"${path.join(site, "index.html")}"`), "the trace records the page the server opened");
}

async function portTaken() {
  const first = await start();
  const r = spawnSync(process.execPath, [SERVE, site, String(first.port)], { encoding: "utf8", timeout: 10000 });
  check(r.status === 1 && r.stderr.split("\n").filter(Boolean).length === 1 && /^serve: .*EADDRINUSE/.test(r.stderr),
        `a port in use: status 1 and one line: ${JSON.stringify(r.stderr)}`);
  first.child.kill();
}

(async () => {
  try {
    badArguments();
    await portTaken();
    await hostileRequests();
    await nothingOpenedOutside();
  } catch (e) {
    check(false, "the server test ran to its end: " + (e.stack || e));
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(failures === 0 ? "server test passed" : `server test: ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
})();
