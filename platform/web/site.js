"use strict";
// Writes the browser version's two forms from the page, its style sheet, its
// script, the module and the icon:
//   SITE/: index.html, papermoons.css, papermoons.js, papermoons-icon.png
//   (and papermoons.wasm, which the link step writes there), for any web
//   server; nothing inline, so that a policy of
//   default-src 'self'; script-src 'self' 'wasm-unsafe-eval' lets it play.
//   SINGLE.html, one file with the style sheet, the script, the module and
//   the icon inside it, which plays from file://, from any static host and
//   as an attachment; the policy it needs names its script's and its style
//   sheet's hashes, which change with every build: printed, and written to
//   POLICY.
//   node site.js PAGE.html STYLE.css SCRIPT.js MODULE.wasm ICON.png SITE SINGLE.html POLICY
const crypto = require("crypto");
const fs = require("fs");
const path = require("path");

const [pagePath, stylePath, scriptPath, wasmPath, iconPath, site, single, policyPath] = process.argv.slice(2);
const ICON_MARK = 'href="papermoons-icon.png"';
const STYLE_MARK = '<link rel="stylesheet" href="papermoons.css">';
const SCRIPT_MARK = '<script src="papermoons.js"></script>';
const MODULE_MARK = 'const INLINE_MODULE = "";';

function replaceOnce(text, mark, by, where) {
  if (text.split(mark).length !== 2) throw new Error(`${where} must hold ${mark} once`);
  return text.replace(mark, () => by);
}

// Written under a temporary name and renamed, so that no half-written file
// is ever served.
function write(file, data) {
  fs.writeFileSync(file + ".part", data);
  fs.renameSync(file + ".part", file);
}

// A policy source for an inline element: the hash of its text exactly.
const hashOf = (text) => `'sha256-${crypto.createHash("sha256").update(text, "utf8").digest("base64")}'`;

const page = fs.readFileSync(pagePath, "utf8");
const style = fs.readFileSync(stylePath, "utf8");
const script = fs.readFileSync(scriptPath, "utf8");
const icon = fs.readFileSync(iconPath);
for (const mark of [ICON_MARK, STYLE_MARK, SCRIPT_MARK]) replaceOnce(page, mark, mark, pagePath);
const inlined = replaceOnce(script, MODULE_MARK, `const INLINE_MODULE = "${fs.readFileSync(wasmPath).toString("base64")}";`, scriptPath);
// Inside an inline element the text "</script" or "</style" would end it early.
if (/<\/script/i.test(inlined)) throw new Error(scriptPath + " holds </script");
if (/<\/style/i.test(style)) throw new Error(stylePath + " holds </style");

write(path.join(site, "index.html"), page);
write(path.join(site, "papermoons.css"), style);
write(path.join(site, "papermoons.js"), script);
write(path.join(site, "papermoons-icon.png"), icon);

const inlineScript = `\n${inlined}`, inlineStyle = `\n${style}`;
let whole = replaceOnce(page, ICON_MARK, `href="data:image/png;base64,${icon.toString("base64")}"`, pagePath);
whole = replaceOnce(whole, STYLE_MARK, `<style>${inlineStyle}</style>`, pagePath);
whole = replaceOnce(whole, SCRIPT_MARK, `<script>${inlineScript}</script>`, pagePath);
write(single, whole);
const policy = `default-src 'self'; script-src ${hashOf(inlineScript)} 'wasm-unsafe-eval'; style-src ${hashOf(inlineStyle)}; ` +
               "img-src data:; worker-src blob:";
write(policyPath, policy + "\n");
console.log(`${path.basename(single)} plays under Content-Security-Policy: ${policy}`);
