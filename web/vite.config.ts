import { defineConfig } from "vite";

// The page is served from the program's own scheme, so every asset path is relative.
export default defineConfig({
  base: "./",
  esbuild: { jsx: "automatic" },
  build: {
    outDir: process.env.HV_PAGE_OUT ?? "dist",
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // A time limit here only catches a hang: on a machine busy with builds the lens check over
    // the whole calibration database alone took 12 s, and no test measures speed.
    testTimeout: 60_000,
  },
});
