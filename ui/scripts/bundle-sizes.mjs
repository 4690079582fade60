// Prints the Brotli-compressed size of the built page: what the first load fetches (the page,
// its entry script and style sheet) and each lazily loaded script chunk. Run after `npm run build`.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const dist = process.env.BRELLWYN_UI_DIST ?? new URL("../../build/ui/dist/", import.meta.url).pathname;
const br = (file) =>
  brotliCompressSync(readFileSync(file), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

const html = readFileSync(join(dist, "index.html"), "utf8");
const firstLoad = ["index.html", ...[...html.matchAll(/(?:src|href)="\/(assets\/[^"]+)"/g)].map((m) => m[1])];
const scripts = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".js")).map((f) => `assets/${f}`);
const lazy = scripts.filter((f) => !firstLoad.includes(f));
const fonts = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".woff2"));

let total = 0;
console.log("first load (brotli bytes)");
for (const f of firstLoad) {
  const n = br(join(dist, f));
  total += n;
  console.log(`  ${f}\t${n}`);
}
console.log(`  total\t${total}`);
console.log("lazily loaded (brotli bytes)");
for (const f of lazy) console.log(`  ${f}\t${br(join(dist, f))}`);
console.log(`fonts: ${fonts.length} WOFF2 files, ${fonts.reduce((n, f) => n + br(join(dist, "assets", f)), 0)} brotli bytes in all (each loaded only when a weight is used)`);
