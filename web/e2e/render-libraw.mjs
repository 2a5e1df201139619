// Measurement (not a test): how far the renderer's neutral rendering of a raw photo is from
// LibRaw's own sRGB rendering (`dcraw_emu -w -W -o 1 -g 2.4 12.92`), as CIEDE2000 over every
// pixel. Both sides start from LibRaw's half-size decode. Until the native decode command is
// on the page's side of the tests, the linear camera frame is made here with dcraw_emu using the
// decoder's own parameters (raw colour, linear 16-bit, unity white balance, no brightening).
// Run: node e2e/render-libraw.mjs [raw files...] (default: the raw files in the samples folder)

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { openHarness } from "./render/driver.mjs";
import { ciede2000 } from "../src/colour/ciede2000.mjs";

const RAW_EXT = /\.(dng|cr2|cr3|nef|nrw|arw|srf|sr2|orf|raf|rw2|pef|srw|3fr|iiq|erf|kdc|dcr|mrw|x3f)$/i;
const samples = process.env.HV_SAMPLES_DIR ?? path.resolve("../../shared/samples");
let files = process.argv.slice(2);
if (!files.length) {
  try {
    files = readdirSync(samples).filter((f) => RAW_EXT.test(f)).map((f) => path.join(samples, f));
  } catch {
    console.log(`samples folder missing: ${samples}`);
    process.exit(0);
  }
}

function readPpm(file) {
  const b = readFileSync(file);
  const head = [];
  let i = 0;
  while (head.length < 4) {
    while (/\s/.test(String.fromCharCode(b[i]))) i++;
    if (b[i] === 0x23) {
      while (b[i] !== 0x0a) i++;
      continue;
    }
    let t = "";
    while (!/\s/.test(String.fromCharCode(b[i]))) t += String.fromCharCode(b[i++]);
    head.push(t);
  }
  i++;
  const [magic, w, h, max] = [head[0], Number(head[1]), Number(head[2]), Number(head[3])];
  if (magic !== "P6") throw new Error(`${file}: not a colour PPM`);
  const n = w * h * 3;
  const v = new Float64Array(n);
  if (max > 255) for (let k = 0; k < n; k++) v[k] = b.readUInt16BE(i + 2 * k) / max;
  else for (let k = 0; k < n; k++) v[k] = b[i + k] / max;
  return { w, h, v };
}

function identify(file) {
  const t = execFileSync("raw-identify", ["-v", file], { encoding: "utf8" });
  const shot = /As shot\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)/.exec(t);
  const m = /camRGB -> sRGB Matrix:\s*\n(.*)\n(.*)\n(.*)\n/.exec(t);
  const flip = Number(/Image flip:\s*(\d+)/.exec(t)?.[1] ?? 0);
  const camMul = shot ? shot.slice(1, 5).map(Number) : [1, 1, 1, 1];
  if (camMul[3] === 0) camMul[3] = camMul[1];
  const rgbCam = m ? m.slice(1, 4).map((row) => row.trim().split(/\s+/).slice(0, 3).map(Number)) : null;
  return { camMul, rgbCam, flip };
}

function toHalf(v) {
  const f = new Float32Array([v]);
  const x = new Uint32Array(f.buffer)[0];
  const sign = (x >>> 16) & 0x8000;
  let e = ((x >>> 23) & 0xff) - 127 + 15;
  const m = x & 0x7fffff;
  if (e >= 31) return sign | 0x7c00;
  if (e <= 0) return sign | (e < -10 ? 0 : Math.round((m | 0x800000) / 2 ** (14 - e)));
  const h = (e << 10) | (m >> 13);
  const rem = m & 0x1fff;
  return sign | (rem > 0x1000 || (rem === 0x1000 && h & 1) ? h + 1 : h);
}

// sRGB 8-bit -> CIELAB (D65).
const lin = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
function lab(r, g, b) {
  const [R, G, B] = [r, g, b].map((c) => lin(c / 255));
  const X = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047;
  const Y = 0.2126729 * R + 0.7151522 * G + 0.072175 * B;
  const Z = (0.0193339 * R + 0.119192 * G + 0.9503041 * B) / 1.08883;
  const f = (t) => (t > 216 / 24389 ? Math.cbrt(t) : (24389 / 27 * t + 16) / 116);
  return [116 * f(Y) - 16, 500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z))];
}
const { page, errors, close } = await openHarness();
try {
  for (const file of files) {
    const dir = mkdtempSync(path.join(tmpdir(), "hv-libraw-"));
    try {
      const linPath = path.join(dir, "linear.ppm");
      const refPath = path.join(dir, "ref.ppm");
      execFileSync("dcraw_emu", ["-h", "-o", "0", "-4", "-r", "1", "1", "1", "1", "-H", "0", "-t", "0", "-Z", linPath, file], { stdio: "ignore" });
      execFileSync("dcraw_emu", ["-h", "-w", "-W", "-o", "1", "-g", "2.4", "12.92", "-H", "0", "-t", "0", "-Z", refPath, file], { stdio: "ignore" });
      const linear = readPpm(linPath);
      const ref = readPpm(refPath);
      const meta = identify(file);
      if (!meta.rgbCam) throw new Error("raw-identify gave no camera matrix");
      const half = new Uint16Array(linear.w * linear.h * 3);
      for (let j = 0; j < half.length; j++) half[j] = toHalf(linear.v[j]);
      await page.unroute("**/__frame.bin").catch(() => undefined);
      await page.route("**/__frame.bin", (route) => route.fulfill({ status: 200, contentType: "application/octet-stream", body: Buffer.from(half.buffer) }));
      for (const [label, patch] of [
        ["base linear, highlight clip", { base: "linear", hlRecover: false }],
        ["base linear, highlight recovery", { base: "linear", hlRecover: true }],
      ]) {
        const b64 = await page.evaluate(
          ([w, h, info, p]) => window.hv.renderFetched("/__frame.bin", w, h, info, p),
          [linear.w, linear.h, { camMul: meta.camMul, rgbCam: meta.rgbCam, kind: "raw" }, patch],
        );
        const ours = Buffer.from(b64, "base64");
        const n = linear.w * linear.h;
        const des = new Float64Array(n);
        for (let i = 0; i < n; i++) {
          const o = i * 3;
          des[i] = ciede2000(lab(ours[o], ours[o + 1], ours[o + 2]), lab(ref.v[o] * 255, ref.v[o + 1] * 255, ref.v[o + 2] * 255));
        }
        const sorted = Float64Array.from(des).sort();
        const mean = des.reduce((s, v) => s + v, 0) / n;
        console.log(
          `${path.basename(file)} ${linear.w}x${linear.h} [${label}]: mean dE2000 ${mean.toFixed(3)}, median ${sorted[n >> 1].toFixed(3)}, p95 ${sorted[Math.floor(n * 0.95)].toFixed(3)}, max ${sorted[n - 1].toFixed(2)}`,
        );
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
} finally {
  if (errors.length) console.log(`page errors:\n  ${errors.join("\n  ")}`);
  await close();
}
