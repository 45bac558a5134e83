import { defineConfig } from "vitest/config";

export default defineConfig({
  // Relative asset URLs, so the bundle loads from the application's own scheme.
  base: "./",
  esbuild: { jsx: "automatic" },
  build: {
    target: "es2020",
    outDir: "dist",
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    // A rendered screen's first case costs seconds of CPU on a machine busy
    // with a build; nothing here waits on the clock, so the bound is for hangs.
    testTimeout: 30_000,
  },
});
