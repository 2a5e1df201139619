import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { defineConfig, type Plugin } from "vite";

/**
 * Every camera-look and base-curve table the page ships must be the whole table its index
 * names: n^3 entries of three 16-bit values as Base64, ceil(n^3 * 6 / 3) * 4 characters.
 * The page checks each one again when it loads it.
 */
function checkLookTables(): Plugin {
  return {
    name: "check-look-tables",
    buildStart() {
      const dir = join(__dirname, "public", "c1looks");
      const refs: { key: string; file: unknown; n: unknown }[] = [];
      const read = (name: string): unknown => (existsSync(join(dir, name)) ? JSON.parse(readFileSync(join(dir, name), "utf8")) : {});
      for (const [key, v] of Object.entries(read("index.json") as Record<string, { file?: unknown; n?: unknown }>)) refs.push({ key, file: v?.file, n: v?.n });
      for (const [maker, styles] of Object.entries(read("curves.json") as Record<string, Record<string, { file?: unknown; n?: unknown }>>))
        for (const [style, v] of Object.entries(styles ?? {})) refs.push({ key: `${maker}/${style}`, file: v?.file, n: v?.n });
      for (const { key, file, n } of refs) {
        if (typeof file !== "string" || !/^[A-Za-z0-9._-]+$/.test(file) || typeof n !== "number" || !Number.isInteger(n) || n < 2) this.error(`c1looks: ${key}: bad entry`);
        const path = join(dir, file as string);
        const text = existsSync(path) ? readFileSync(path, "utf8").trim() : "";
        const want = Math.ceil(((n as number) ** 3 * 6) / 3) * 4;
        if (text.length !== want || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) this.error(`c1looks: ${key}: ${file} holds ${text.length} Base64 characters, not ${want}`);
      }
    },
  };
}

// The page is served from the program's own scheme, so every asset path is relative.
export default defineConfig({
  base: "./",
  esbuild: { jsx: "automatic" },
  plugins: [checkLookTables()],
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
