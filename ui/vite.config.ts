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
  },
});
