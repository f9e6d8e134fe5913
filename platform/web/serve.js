"use strict";
// Serves a folder on 127.0.0.1 for the browser version: GET and HEAD of the
// plain files inside it, nothing else.
//   node serve.js FOLDER [PORT] [--no-isolation]
// PORT (8000 unless given) 0 picks a free port. Prints the address once it
// is listening. The two cross-origin isolation headers are sent unless
// --no-isolation is given, so that both ways a host may serve the page can
// be tried.
//
// Every answer also carries Cross-Origin-Resource-Policy: cross-origin, so
// that a cross-origin isolated site of another origin may frame the page.
//
// Any web page open in the user's browser can send requests here, so no
// request is trusted: a Host other than this address is refused (a DNS name
// pointed at 127.0.0.1 must not reach it), a path that would leave the
// folder is refused before anything is opened, a file is opened first and
// served only if what was opened is a regular file whose real path lies
// inside the folder (no symbolic link leads out of it), connections that
// stall are closed, and at the connection cap the one that has waited
// longest without a request makes room for the newcomer. A request never
// ends the server.
const http = require("http");
const fs = require("fs");
const path = require("path");

const HOST = "127.0.0.1";
const HEADERS_TIMEOUT_MS = 5000; // the whole request head must arrive within this
const REQUEST_TIMEOUT_MS = 20000; // and the request within this
const KEEP_ALIVE_TIMEOUT_MS = 5000; // idle between requests on one connection
const IDLE_SOCKET_MS = 30000; // no byte either way: the connection is closed
const MAX_CONNECTIONS = 256; // kept at once (twice as many for a moment), well before descriptors run out
const TYPES = { ".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                ".wasm": "application/wasm",
                ".png": "image/png" };

function usage(text) {
  console.error("serve: " + text);
  process.exit(2);
}

const args = process.argv.slice(2);
const isolate = !args.includes("--no-isolation");
const [folder, portText = "8000", ...extra] = args.filter((a) => a !== "--no-isolation");
if (!folder || extra.length) usage("usage: node serve.js FOLDER [PORT] [--no-isolation]");
if (!/^\d{1,5}$/.test(portText) || Number(portText) > 65535) usage(`bad port '${portText}': a number from 0 to 65535`);
const port = Number(portText);
let root;
try {
  root = fs.realpathSync(folder);
  if (!fs.statSync(root).isDirectory()) throw new Error("not a folder");
} catch (e) {
  usage(`cannot serve '${folder}': ${e.code === "ENOENT" ? "no such folder" : e.message}`);
}

// Host as the browser sent it: this address or localhost, at our port.
function hostAllowed(host) {
  const m = /^(127\.0\.0\.1|localhost)(?::(\d+))?$/i.exec(host || "");
  return m !== null && (m[2] === undefined || Number(m[2]) === server.address().port);
}

function answer(res, status, text, headers = {}) {
  res.writeHead(status, { ...headers, "Content-Type": "text/plain; charset=utf-8", "Content-Length": Buffer.byteLength(text) });
  res.end(text);
}

// Where the opened file really is: as the kernel resolved the links, or
// without /proc the resolved name, if it still names the file opened.
async function realPath(handle, file, stat) {
  try {
    return await fs.promises.readlink("/proc/self/fd/" + handle.fd);
  } catch {
    const real = await fs.promises.realpath(file);
    const now = await fs.promises.stat(real);
    return now.dev === stat.dev && now.ino === stat.ino ? real : null;
  }
}

// The path a request's target names: the origin form ("/a/b?q") as
// browsers send it, or the absolute form naming this server; null for
// anything else.
function targetPath(target) {
  if (target.startsWith("/")) return target.split(/[?#]/, 1)[0];
  try {
    const url = new URL(target);
    return url.protocol === "http:" && hostAllowed(url.host) ? url.pathname : null;
  } catch {
    return null;
  }
}

// The open descriptor of the file a request names (its decoded path), or
// null when it names nothing that may be served. A path with a ".."
// segment, or that would resolve outside the folder, is refused before
// anything is opened.
async function openInside(name) {
  if (name.includes("\0") || name.split("/").includes("..")) return null;
  const file = path.join(root, name.endsWith("/") ? name + "index.html" : name);
  if (!file.startsWith(root + path.sep)) return null;
  let handle;
  try {
    // O_NONBLOCK: a FIFO put into the folder must not hold the open.
    handle = await fs.promises.open(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK | fs.constants.O_NOCTTY);
    const stat = await handle.stat();
    const real = await realPath(handle, file, stat);
    if (stat.isFile() && real !== null && real.startsWith(root + path.sep)) return { handle, stat, type: TYPES[path.extname(real)] };
  } catch {
    // Not there, not readable, a name too long, a path through a file: not found.
  }
  if (handle) await handle.close().catch(() => {});
  return null;
}

async function respond(req, res) {
  if (!hostAllowed(req.headers.host)) return answer(res, 403, "forbidden\n");
  if (req.method !== "GET" && req.method !== "HEAD") return answer(res, 405, "method not allowed\n", { Allow: "GET, HEAD" });
  const target = targetPath(req.url);
  let name = null;
  try {
    if (target !== null) name = decodeURIComponent(target);
  } catch {
    // A percent sign that encodes nothing.
  }
  if (name === null || name.includes("\0")) return answer(res, 400, "bad address\n");
  const headers = { "Cache-Control": "no-cache", "X-Content-Type-Options": "nosniff", "Cross-Origin-Resource-Policy": "cross-origin" };
  if (isolate) {
    headers["Cross-Origin-Opener-Policy"] = "same-origin";
    headers["Cross-Origin-Embedder-Policy"] = "require-corp";
  }
  const found = await openInside(name);
  if (!found) return answer(res, 404, "not found\n", headers);
  const { handle, stat, type } = found;
  res.writeHead(200, { ...headers, "Content-Type": type || "application/octet-stream", "Content-Length": stat.size });
  if (req.method === "HEAD") {
    await handle.close();
    return res.end();
  }
  const stream = handle.createReadStream();
  stream.on("error", () => res.destroy());
  res.on("close", () => stream.destroy());
  stream.pipe(res);
}

const server = http.createServer({ headersTimeout: HEADERS_TIMEOUT_MS, requestTimeout: REQUEST_TIMEOUT_MS,
                                   keepAliveTimeout: KEEP_ALIVE_TIMEOUT_MS, connectionsCheckingInterval: 1000 },
                                 (req, res) => {
  respond(req, res).catch(() => {
    if (!res.headersSent) answer(res, 500, "server error\n");
    else res.destroy();
  });
});
server.setTimeout(IDLE_SOCKET_MS, (socket) => socket.destroy());

// The open connections, oldest first (one idle again after an answer counts
// from then), each with the number of its requests being answered. Past the
// cap, once the connections just accepted are in (after this turn of the
// event loop), the surplus is closed, so that a crowd of slow or idle
// clients cannot keep out one that sends its request: first the oldest that
// are not being answered and whose clients have had their chance, as they
// have sent something (a slow request head, or a request answered) or
// nothing for a second; those just accepted have not been read from yet.
// Then the oldest not being answered. Closing them at once, as they come,
// would let clients that connect again at once keep the server accepting
// and closing without ever reading a request. Twice the cap is never passed.
const SILENT_MS = 1000;
const connections = new Map();
const accepted = new WeakMap();
let trimming = false;
function close(socket) {
  connections.delete(socket);
  socket.destroy();
}
function trim() {
  trimming = false;
  const now = Date.now();
  const idle = [...connections].filter(([, answering]) => answering === 0).map(([socket]) => socket);
  const hadTheirChance = idle.filter((s) => s.bytesRead > 0 || now - accepted.get(s) >= SILENT_MS);
  for (const socket of [...hadTheirChance, ...idle]) {
    if (connections.size <= MAX_CONNECTIONS) return;
    if (connections.has(socket)) close(socket);
  }
}
server.on("connection", (socket) => {
  if (connections.size >= 2 * MAX_CONNECTIONS) return socket.destroy();
  connections.set(socket, 0);
  accepted.set(socket, Date.now());
  socket.on("close", () => connections.delete(socket));
  if (connections.size > MAX_CONNECTIONS && !trimming) {
    trimming = true;
    setImmediate(trim);
  }
});
server.on("request", (req, res) => {
  const socket = req.socket;
  if (!connections.has(socket)) return;
  connections.set(socket, connections.get(socket) + 1);
  res.on("close", () => {
    if (!connections.has(socket)) return;
    const answering = connections.get(socket) - 1;
    connections.delete(socket);
    if (!socket.destroyed) connections.set(socket, answering);
  });
});

// A request that cannot be parsed: answered, unless an answer is already
// under way on the connection, and the connection closed at once (the
// parser would only fail again on whatever else arrives).
server.on("clientError", (e, socket) => {
  if (socket.writable && e.code !== "ECONNRESET" && !connections.get(socket)) {
    const status = { HPE_HEADER_OVERFLOW: "431 Request Header Fields Too Large", ERR_HTTP_REQUEST_TIMEOUT: "408 Request Timeout" }[e.code];
    socket.write(`HTTP/1.1 ${status || "400 Bad Request"}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  }
  close(socket);
});
server.on("error", (e) => {
  console.error("serve: " + e.message);
  process.exit(1);
});
server.listen(port, HOST, () => {
  console.log(`Paper Moons is served at http://${HOST}:${server.address().port}/` + (isolate ? "" : " (without isolation)"));
});
