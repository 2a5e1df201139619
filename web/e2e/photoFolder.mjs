// Generated photo folders for the browser's checks: copies of the sample maker's JPEGs with an
// EXIF capture time each, spread over a few days, so sorting by date shows day headers.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/** An APP1 Exif segment holding only DateTimeOriginal ("YYYY:MM:DD HH:MM:SS"). */
export function exifDate(text) {
  const date = Buffer.from(text + "\0", "latin1"); // 20 bytes
  const tiff = Buffer.alloc(8 + 2 + 12 + 4 + 2 + 12 + 4 + date.length);
  tiff.write("II", 0, "latin1");
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  // IFD0: one entry, the Exif IFD pointer.
  tiff.writeUInt16LE(1, 8);
  tiff.writeUInt16LE(0x8769, 10);
  tiff.writeUInt16LE(4, 12);
  tiff.writeUInt32LE(1, 14);
  tiff.writeUInt32LE(26, 18);
  tiff.writeUInt32LE(0, 22);
  // Exif IFD: DateTimeOriginal, ASCII, 20 bytes at offset 44.
  tiff.writeUInt16LE(1, 26);
  tiff.writeUInt16LE(0x9003, 28);
  tiff.writeUInt16LE(2, 30);
  tiff.writeUInt32LE(date.length, 32);
  tiff.writeUInt32LE(44, 36);
  tiff.writeUInt32LE(0, 40);
  date.copy(tiff, 44);
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const head = Buffer.alloc(4);
  head.writeUInt16BE(0xffe1, 0);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([head, body]);
}

/** The JPEG with the segment put right after its start marker. */
export function withExif(jpeg, segment) {
  return Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]);
}

const two = (n) => String(n).padStart(2, "0");

/**
 * `count` JPEGs named shot_0001.jpg... in `folder`, over `days` days from 2025-05-01, a burst of
 * shots a second apart every `burst` photos; the file times follow the capture times.
 */
export function makeDatedFolder(maker, folder, count, { days = 3, burst = 5 } = {}) {
  const sources = join(folder, "..", "sources");
  execFileSync(maker, [sources]);
  const jpegs = readdirSync(sources).filter((n) => /\.jpe?g$/i.test(n)).map((n) => readFileSync(join(sources, n)));
  mkdirSync(folder, { recursive: true });
  const per = Math.ceil(count / days);
  const out = [];
  for (let i = 0; i < count; i++) {
    const day = Math.floor(i / per);
    const inDay = i % per;
    // Bursts of shots a second apart, ten minutes between bursts, from 9:00.
    const secs = 9 * 3600 + Math.floor(inDay / burst) * 600 + (inDay % burst);
    const d = new Date(2025, 4, 1 + day, 0, 0, secs);
    const text = `${d.getFullYear()}:${two(d.getMonth() + 1)}:${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
    const path = join(folder, `shot_${String(i + 1).padStart(4, "0")}.jpg`);
    writeFileSync(path, withExif(jpegs[i % jpegs.length], exifDate(text)));
    utimesSync(path, d, d);
    out.push(path);
  }
  return out;
}
