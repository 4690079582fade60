// Prints the Brotli-compressed size of the built page: what the first load fetches (the page,
// its entry script and style sheet) and each lazily loaded script chunk. `npm run size` builds the
// page first; BRELLWYN_UI_DIST names another built folder (a CMake tree's ui/dist).
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

// Where `vite build` writes without --outDir (vite.config.ts).
const dist = process.env.BRELLWYN_UI_DIST ?? fileURLToPath(new URL("../../build/ui/dist/", import.meta.url));
if (!existsSync(join(dist, "index.html"))) {
  console.error(`no built page in ${dist}: run \`npm run build\` first, or set BRELLWYN_UI_DIST`);
  process.exit(1);
}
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

// What the first use of each editor fetches: its chunk and every chunk that it imports statically,
// less what the first load already holds.
const staticImports = (file) =>
  [...readFileSync(join(dist, file), "utf8").matchAll(/(?:^|[;}\s])import\s*(?:[\w$*{}\s,]+from\s*)?["']\.\/([^"']+\.js)["']/g)].map(
    (m) => `assets/${m[1]}`,
  );
const closure = (entry) => {
  const seen = new Set();
  const walk = (f) => {
    if (seen.has(f) || firstLoad.includes(f)) return;
    seen.add(f);
    staticImports(f).forEach(walk);
  };
  walk(entry);
  return [...seen];
};
console.log("first use of each editor (brotli bytes, its chunks beyond the first load)");
for (const name of ["RichTextEditor", "FileDiffView", "JsonDiffView"]) {
  const entry = lazy.find((f) => f.startsWith(`assets/${name}-`));
  if (!entry) continue;
  const files = closure(entry);
  const css = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".css") && files.some((j) => j.replace(/-[^-]+\.js$/, "") === `assets/${f.replace(/-[^-]+\.css$/, "")}`));
  const bytes = files.reduce((n, f) => n + br(join(dist, f)), 0) + css.reduce((n, f) => n + br(join(dist, "assets", f)), 0);
  console.log(`  ${name}\t${bytes}\t(${files.length} scripts${css.length ? `, ${css.length} style sheets` : ""})`);
}
