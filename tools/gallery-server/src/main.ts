// Starts the gallery server on 127.0.0.1 and prints {"port", "url"} as one line.
// Options: --data DIR (required), --port N (0: any free port), --token-life SECONDS,
// --raw-limit BYTES, --part-size BYTES, --fail METHOD:REGEX:STATUS[:COUNT] (repeatable; METHOD may be "*").
// Accounts come from the environment, GALLERY_ACCOUNTS="email:password[,email:password]",
// so that no password shows in a process listing.

import { startGalleryServer, type Failure } from "./server";

function parse(argv: string[]) {
  const out: { data?: string; port: number; tokenLife?: number; rawLimit?: number; partSize?: number; fail: Failure[] } = { port: 0, fail: [] };
  for (let i = 0; i < argv.length; i++) {
    const [k, v] = [argv[i], argv[i + 1]];
    const num = () => {
      const n = Number(v);
      if (!Number.isFinite(n) || n < 0) throw new Error(`${k} needs a number`);
      i++;
      return n;
    };
    if (k === "--data") {
      out.data = v;
      i++;
    } else if (k === "--port") out.port = num();
    else if (k === "--token-life") out.tokenLife = num();
    else if (k === "--raw-limit") out.rawLimit = num();
    else if (k === "--part-size") out.partSize = num();
    else if (k === "--fail") {
      const m = /^([A-Z*]+):(.*):(\d{3})(?::(\d+))?$/.exec(v ?? "");
      if (!m) throw new Error("--fail METHOD:REGEX:STATUS[:COUNT]");
      out.fail.push({ method: m[1], pattern: new RegExp(m[2]), status: Number(m[3]), count: m[4] ? Number(m[4]) : Infinity });
      i++;
    } else if (k === "--") continue;
    else throw new Error(`unknown option ${k}`);
  }
  if (!out.data) throw new Error("--data DIR is required");
  return out;
}

const args = parse(process.argv.slice(2));
const accounts = (process.env.GALLERY_ACCOUNTS ?? "")
  .split(",")
  .filter(Boolean)
  .map((pair) => {
    const at = pair.indexOf(":");
    return { email: pair.slice(0, at), password: pair.slice(at + 1) };
  });
const server = await startGalleryServer({ dataDir: args.data!, port: args.port, tokenLife: args.tokenLife, rawLimit: args.rawLimit, partSize: args.partSize, fail: args.fail, accounts });
process.stdout.write(JSON.stringify({ port: server.port, url: server.url }) + "\n");
const stop = () => void server.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
