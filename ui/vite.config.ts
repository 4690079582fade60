import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

// Each editor's libraries go into one chunk of their own, fetched with the editor: the diff
// view's core (its languages stay separate chunks) and whatever only the rich-text editor imports. Modules that the first load also needs stay where they are.
const DIFF_CORE = /node_modules\/(@codemirror\/(view|state|language|merge)|@lezer\/(common|highlight|lr)|style-mod|@marijn\/[^/]+)\//;
const RICH_TEXT_ENTRY = "/src/components/editors/RichTextEditor.tsx";

type ModuleGraph = { getModuleInfo(id: string): { isEntry: boolean; importers: readonly string[] } | null };

function onlyUnder(id: string, entry: string, graph: ModuleGraph, seen = new Map<string, boolean>()): boolean {
  const known = seen.get(id);
  if (known !== undefined) return known;
  seen.set(id, false);
  const info = graph.getModuleInfo(id);
  let result = false;
  if (id.endsWith(entry)) result = true;
  else if (info && !info.isEntry && info.importers.length > 0) {
    result = info.importers.every((importer) => onlyUnder(importer, entry, graph, seen));
  }
  seen.set(id, result);
  return result;
}

function editorChunk(id: string, graph: ModuleGraph): string | null {
  if (DIFF_CORE.test(id)) return "editor-file-diff";
  if (id.includes("/node_modules/") && onlyUnder(id, RICH_TEXT_ENTRY, graph)) return "editor-rich-text";
  return null;
}

export default defineConfig({
  plugins: [react()],
  base: "/",
  // The rich-text editor's emoji picker is off: its emoji data, a chunk per locale, stays out.
  resolve: {
    alias: [{ find: /^@blocknote\/core\/emoji-data$/, replacement: fileURLToPath(new URL("./src/components/editors/noEmojiData.ts", import.meta.url)) }],
  },
  build: {
    // Out of the source tree; the CMake build passes its own build folder with --outDir.
    outDir: "../build/ui/dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // The page runs under a policy that allows fonts and scripts from its own origin only, so no
    // asset may be inlined as a data: URL.
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: { codeSplitting: { includeDependenciesRecursively: false, groups: [{ name: (id: string, ctx: ModuleGraph) => editorChunk(id, ctx) }] } },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    testTimeout: 30000,
  },
});
