// Starts the gallery server as a child on 127.0.0.1 (port 0) and hands back its address;
// stop() ends it. Shared by this server's own tests and the page's end-to-end checks.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(dirname(fileURLToPath(import.meta.url)));

/**
 * @param {{ data: string, args?: string[], accounts?: string[] }} opts accounts as "email:password"
 * @returns {Promise<{ url: string, port: number, stop: () => Promise<void>, stderr: () => string }>}
 */
export function startGalleryServer({ data, args = [], accounts = [] }) {
  const child = spawn(process.execPath, [join(here, "node_modules/vite-node/vite-node.mjs"), join(here, "src/main.ts"), "--", "--data", data, ...args], {
    cwd: here,
    env: { ...process.env, GALLERY_ACCOUNTS: accounts.join(",") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((r) => child.once("exit", r));
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`gallery server did not start: ${err}`));
    }, 60_000);
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => l.startsWith("{"));
      if (!line) return;
      clearTimeout(timer);
      const { url, port } = JSON.parse(line);
      resolve({
        url,
        port,
        stderr: () => err,
        stop: async () => {
          if (child.exitCode === null) child.kill("SIGTERM");
          await exited;
        },
      });
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`gallery server exited (${code}): ${err}`));
    });
  });
}
