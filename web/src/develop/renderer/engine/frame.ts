// The engine frame: what one `/frame` request carries. Integers are little-endian.
//
//   0..3      n, the header's byte length
//   4..4+n    the header, UTF-8 JSON {"rect", "t", "ops"} (keys in that order)
//   then      zero bytes up to a multiple of 4
//   rest      the binary area: pixel data and uniform floats that ops name by [offset, length],
//             each piece starting at a multiple of 4 and stored once however many ops share it

export type Rect = [number, number, number, number];

/** One recorded op: a plain JSON object whose "op" names it. */
export type Op = { op: string } & Record<string, unknown>;

export interface FrameHeader {
  rect: Rect;
  t: number;
  ops: Op[];
}

/** Collects the binary area of one frame, storing equal pieces once. */
export class BinaryArea {
  private readonly pieces: Uint8Array[] = [];
  private size = 0;
  private readonly seen = new Map<string, { offset: number; bytes: Uint8Array }[]>();

  /** The [offset, length] of `bytes` in the area, adding them unless an equal piece is there. */
  add(bytes: Uint8Array): [number, number] {
    const key = `${bytes.length}:${hash(bytes)}`;
    const same = this.seen.get(key);
    for (const s of same ?? []) if (equalBytes(s.bytes, bytes)) return [s.offset, bytes.length];
    const offset = this.size;
    // A copy: the caller's array may be reused for the next upload before the frame is sent.
    const copy = bytes.slice();
    this.pieces.push(copy);
    this.size += (bytes.length + 3) & ~3;
    if (same) same.push({ offset, bytes: copy });
    else this.seen.set(key, [{ offset, bytes: copy }]);
    return [offset, bytes.length];
  }

  get byteLength(): number {
    return this.size;
  }

  bytes(): Uint8Array {
    const out = new Uint8Array(this.size);
    let at = 0;
    for (const p of this.pieces) {
      out.set(p, at);
      at += (p.length + 3) & ~3;
    }
    return out;
  }
}

function hash(b: Uint8Array): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < b.length; i++) h = Math.imul(h ^ b[i], 0x01000193);
  return h >>> 0;
}

function equalBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

const utf8 = new TextEncoder();

/** The body of `/frame`. */
export function encodeFrame(header: FrameHeader, bin: Uint8Array): Uint8Array {
  const text = utf8.encode(JSON.stringify({ rect: header.rect, t: header.t, ops: header.ops }));
  const start = 4 + ((text.length + 3) & ~3);
  const out = new Uint8Array(start + bin.length);
  new DataView(out.buffer).setUint32(0, text.length, true);
  out.set(text, 4);
  out.set(bin, start);
  return out;
}

/** Reads a frame back by the same rules (tests, and the page's own check of what it sends). */
export function decodeFrame(body: Uint8Array): { header: FrameHeader; bin: Uint8Array } | null {
  if (body.length < 4) return null;
  const n = new DataView(body.buffer, body.byteOffset, body.byteLength).getUint32(0, true);
  if (4 + n > body.length) return null;
  let header: unknown;
  try {
    header = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(body.subarray(4, 4 + n)));
  } catch {
    return null;
  }
  if (typeof header !== "object" || header === null || Array.isArray(header)) return null;
  const start = 4 + n + ((4 - (n % 4)) % 4);
  return { header: header as FrameHeader, bin: start <= body.length ? body.subarray(start) : new Uint8Array(0) };
}

/** The bytes an op's [offset, length] names, or null when the range leaves the area. */
export function rangeOf(bin: Uint8Array, range: unknown): Uint8Array | null {
  if (!Array.isArray(range) || range.length < 2) return null;
  const [o, l] = range as unknown[];
  if (!Number.isSafeInteger(o) || !Number.isSafeInteger(l) || (o as number) < 0 || (l as number) < 0) return null;
  if ((o as number) + (l as number) > bin.length) return null;
  return bin.subarray(o as number, (o as number) + (l as number));
}
