"use strict";
// Writes the browser version's two forms from the page, its script, the
// module and the icon:
//   SITE/index.html and SITE/papermoons.js, which fetch SITE/papermoons.wasm
//   (the link step writes it there), for any web server;
//   SINGLE.html, one file with the script and the module inside it, which
//   plays from file://, from any static host and as an attachment.
// The icon goes into both pages as a data: address, so that nothing else is
// ever requested.
//   node site.js PAGE.html SCRIPT.js MODULE.wasm ICON.png SITE SINGLE.html
const fs = require("fs");
const path = require("path");

const [pagePath, scriptPath, wasmPath, iconPath, site, single] = process.argv.slice(2);
const ICON_MARK = 'href="papermoons-icon.png"';
const SCRIPT_MARK = '<script src="papermoons.js"></script>';
const MODULE_MARK = 'const INLINE_MODULE = "";';

function replaceOnce(text, mark, by, where) {
  if (text.split(mark).length !== 2) throw new Error(`${where} must hold ${mark} once`);
  return text.replace(mark, () => by);
}

// Written under a temporary name and renamed, so that no half-written page
// is ever served.
function write(file, text) {
  fs.writeFileSync(file + ".part", text);
  fs.renameSync(file + ".part", file);
}

const script = fs.readFileSync(scriptPath, "utf8");
const page = replaceOnce(fs.readFileSync(pagePath, "utf8"), ICON_MARK,
                         `href="data:image/png;base64,${fs.readFileSync(iconPath).toString("base64")}"`, pagePath);
const inlined = replaceOnce(script, MODULE_MARK, `const INLINE_MODULE = "${fs.readFileSync(wasmPath).toString("base64")}";`, scriptPath);
// Inside an inline script the text "</script" would end it early.
if (/<\/script/i.test(inlined)) throw new Error(scriptPath + " holds </script");

write(path.join(site, "index.html"), replaceOnce(page, SCRIPT_MARK, SCRIPT_MARK, pagePath));
write(path.join(site, "papermoons.js"), script);
write(single, replaceOnce(page, SCRIPT_MARK, `<script>\n${inlined}</script>`, pagePath));
