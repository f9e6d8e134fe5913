"use strict";
// Writes the page script with the module inlined in base64, for pages
// opened from file://, where the browser fetches nothing.
//   node inline.js MODULE.wasm SCRIPT.js OUTPUT.js
const fs = require("fs");
const [wasm, script, output] = process.argv.slice(2);
const marker = 'const INLINE_MODULE = "";';
const source = fs.readFileSync(script, "utf8");
if (!source.includes(marker)) throw new Error(script + " lacks the line " + marker);
const inlined = source.replace(marker, () => 'const INLINE_MODULE = "' + fs.readFileSync(wasm).toString("base64") + '";');
fs.writeFileSync(output + ".part", inlined);
fs.renameSync(output + ".part", output);
