import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    // Out of the source tree; the CMake build passes its own build folder with --outDir.
    outDir: "../build/ui/dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // The page runs under a policy that allows fonts and scripts from its own origin only, so no
    // asset may be inlined as a data: URL.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    testTimeout: 10000,
  },
});
