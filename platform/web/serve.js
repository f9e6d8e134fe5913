"use strict";
// Serves a folder on localhost for the browser build, with the two headers
// that give the page cross-origin isolation, so that the show's worker can
// sleep in Atomics.wait instead of polling the clock.
//   node serve.js FOLDER [PORT] [--no-isolation]
// PORT 0 picks a free port. Prints the address once it is listening.
const http = require("http");
const fs = require("fs");
const path = require("path");

const args = process.argv.slice(2);
const isolate = !args.includes("--no-isolation");
const [folder, portText = "8000"] = args.filter((a) => a !== "--no-isolation");
if (!folder) {
  console.error("usage: node serve.js FOLDER [PORT] [--no-isolation]");
  process.exit(2);
}
const root = path.resolve(folder);
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".wasm": "application/wasm" };

const server = http.createServer((req, res) => {
  let name;
  try {
    name = decodeURIComponent(new URL(req.url, "http://localhost").pathname);
  } catch {
    res.writeHead(400, { "Content-Type": "text/plain" });
    res.end("bad address\n");
    return;
  }
  const file = path.join(root, name.endsWith("/") ? name + "index.html" : name);
  const headers = { "Cache-Control": "no-cache" };
  if (isolate) {
    headers["Cross-Origin-Opener-Policy"] = "same-origin";
    headers["Cross-Origin-Embedder-Policy"] = "require-corp";
  }
  // Only plain files inside the folder.
  if (!file.startsWith(root + path.sep) || !fs.statSync(file, { throwIfNoEntry: false })?.isFile()) {
    res.writeHead(404, { ...headers, "Content-Type": "text/plain" });
    res.end("not found\n");
    return;
  }
  headers["Content-Type"] = types[path.extname(file)] || "application/octet-stream";
  res.writeHead(200, headers);
  fs.createReadStream(file).pipe(res);
});
server.on("error", (e) => {
  console.error("serve: " + e.message);
  process.exit(1);
});
server.listen(Number(portText), "127.0.0.1", () => {
  console.log("Paper Moons is served at http://localhost:" + server.address().port + "/" + (isolate ? "" : " (without isolation)"));
});
