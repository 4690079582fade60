import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    // Limits that only end a hang: a loaded machine takes several times the usual seconds, and a
    // poll's own default of one second is shorter than it may take to draw a change; a condition
    // that holds ends its poll at once.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    expect: { poll: { timeout: 30_000 } },
    fileParallelism: false,
  },
});
