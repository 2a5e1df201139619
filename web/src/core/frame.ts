// Reading the core's binary replies and turning decoded frames into the RGBA layout the
// renderer uploads as a half-float texture.

import type { Info, MaskBitmap, JsonValue } from "./types";

/** Half-precision 1.0, the alpha of every converted pixel. */
export const HALF_ONE = 0x3c00;

/** Frames at least this large are converted off the page's thread. */
export const WORKER_MIN_PIXELS = 1_000_000;

export interface DecodedFrame {
  info: Info;
  width: number;
  height: number;
  /** width x height x 4 half-precision samples, alpha 1.0. */
  data: Uint16Array;
  half: boolean;
}

export interface PackedFrame {
  info: Info;
  width: number;
  height: number;
  /** Byte offset of the first RGB sample in the reply. */
  offset: number;
  /** Pixel count (width x height). */
  pixels: number;
}

const utf8 = new TextDecoder("utf-8");

function u32le(buf: ArrayBuffer, at: number, what: string): number {
  if (buf.byteLength < at + 4) throw new Error(`${what} is truncated`);
  return new DataView(buf).getUint32(at, true);
}

/** Where the samples start after a record of n bytes: 4 + n rounded up to a multiple of 4. */
export function packedSamplesOffset(n: number): number {
  return Math.ceil((4 + n) / 4) * 4;
}

/** Reads the record of a packed frame and where its samples start, checking the reply is whole. */
export function readPackedFrame(buf: ArrayBuffer): PackedFrame {
  const n = u32le(buf, 0, "packed frame");
  if (4 + n > buf.byteLength) throw new Error("packed frame is truncated");
  const info = JSON.parse(utf8.decode(new Uint8Array(buf, 4, n))) as Info;
  const width = Number(info.width);
  const height = Number(info.height);
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 0 || height < 0) {
    throw new Error("packed frame has no valid size");
  }
  const offset = packedSamplesOffset(n);
  const pixels = width * height;
  if (offset + pixels * 6 > buf.byteLength) throw new Error("packed frame is truncated");
  return { info, width, height, offset, pixels };
}

/** Copies `pixels` RGB half samples starting at byte `off` into a new RGBA array. */
export function rgbToRgba(buf: ArrayBuffer, off: number, pixels: number): Uint16Array {
  const src = new Uint16Array(buf, off, pixels * 3);
  const dst = new Uint16Array(pixels * 4);
  for (let i = 0, j = 0, k = 0; i < pixels; i++, j += 3, k += 4) {
    dst[k] = src[j];
    dst[k + 1] = src[j + 1];
    dst[k + 2] = src[j + 2];
    dst[k + 3] = HALF_ONE;
  }
  return dst;
}

/** The part of a worker the converter uses, so tests can stand in for one. */
export interface ConversionWorker {
  postMessage(message: unknown, transfer: Transferable[]): void;
  onmessage: ((ev: MessageEvent) => void) | null;
  onerror: ((ev: ErrorEvent | Event) => void) | null;
  terminate(): void;
}

export type WorkerFactory = () => ConversionWorker | null;

interface RgbaRequest {
  id: number;
  buf: ArrayBuffer;
  off: number;
  n: number;
}

interface RgbaReply {
  id: number;
  rgba?: ArrayBuffer;
  error?: string;
}

/** The module worker that converts large frames; null where workers are unavailable. */
export function rgbaWorker(): ConversionWorker | null {
  if (typeof Worker === "undefined") return null;
  return new Worker(new URL("./rgbaWorker.ts", import.meta.url), { type: "module" }) as unknown as ConversionWorker;
}

/**
 * Converts frames to RGBA, large ones in one lazily created worker. A worker that fails is
 * dropped for good: its pending conversions reject and every later one runs inline.
 */
export class RgbaConverter {
  private worker: ConversionWorker | null = null;
  private dropped = false;
  private nextId = 1;
  private readonly pending = new Map<number, { resolve: (a: Uint16Array) => void; reject: (e: Error) => void }>();

  constructor(private readonly makeWorker: WorkerFactory = rgbaWorker) {}

  convert(buf: ArrayBuffer, off: number, pixels: number): Promise<Uint16Array> {
    if (pixels < WORKER_MIN_PIXELS) return Promise.resolve(rgbToRgba(buf, off, pixels));
    const worker = this.ensureWorker();
    if (!worker) return Promise.resolve(rgbToRgba(buf, off, pixels));
    const id = this.nextId++;
    return new Promise<Uint16Array>((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      const msg: RgbaRequest = { id, buf, off, n: pixels };
      try {
        worker.postMessage(msg, [buf]);
      } catch {
        this.fail();
      }
    });
  }

  private ensureWorker(): ConversionWorker | null {
    if (this.dropped) return null;
    if (this.worker) return this.worker;
    let w: ConversionWorker | null = null;
    try {
      w = this.makeWorker();
    } catch {
      w = null;
    }
    if (!w) {
      this.dropped = true;
      return null;
    }
    w.onmessage = (ev: MessageEvent) => this.onReply(ev.data as RgbaReply);
    w.onerror = () => this.fail();
    this.worker = w;
    return w;
  }

  private onReply(reply: RgbaReply): void {
    const job = this.pending.get(reply.id);
    if (!job) return;
    if (reply.error !== undefined || !reply.rgba) {
      this.fail();
      return;
    }
    this.pending.delete(reply.id);
    job.resolve(new Uint16Array(reply.rgba));
  }

  private fail(): void {
    const w = this.worker;
    this.worker = null;
    this.dropped = true;
    if (w) {
      w.onmessage = null;
      w.onerror = null;
      try {
        w.terminate();
      } catch {
        /* already gone */
      }
    }
    const jobs = [...this.pending.values()];
    this.pending.clear();
    for (const job of jobs) job.reject(new Error("decode worker failed"));
  }
}

/** The worker side: answers one conversion request, transferring the result. */
export function answerRgbaRequest(req: RgbaRequest): { reply: RgbaReply; transfer: Transferable[] } {
  try {
    const rgba = rgbToRgba(req.buf, req.off, req.n);
    return { reply: { id: req.id, rgba: rgba.buffer as ArrayBuffer }, transfer: [rgba.buffer as ArrayBuffer] };
  } catch (e) {
    return { reply: { id: req.id, error: e instanceof Error ? e.message : String(e) }, transfer: [] };
  }
}

/** Reads a mask bitmap at `at`, checking that all of its grey bytes are present. */
export function readMaskBitmap(buf: ArrayBuffer, at = 0): MaskBitmap {
  const dv = new DataView(buf);
  if (buf.byteLength < at + 8) throw new Error("mask bitmap is truncated");
  const width = dv.getUint32(at, true);
  const height = dv.getUint32(at + 4, true);
  const size = width * height;
  if (buf.byteLength - (at + 8) < size) throw new Error("mask bitmap is truncated");
  return { width, height, data: new Uint8Array(buf, at + 8, size) };
}

export interface BodyPoseRecord {
  joints?: JsonValue;
  hands?: JsonValue[];
  stalled?: boolean;
  noMask?: boolean;
  [key: string]: JsonValue | undefined;
}

export interface BodyReply {
  people: BodyPoseRecord[];
  hands: JsonValue[];
  stalled: boolean;
  mask: MaskBitmap | null;
}

/** Reads the body reply: JSON records, then (unless they say noMask) the mask right after. */
export function readBodyReply(buf: ArrayBuffer): BodyReply {
  const n = u32le(buf, 0, "body reply");
  if (4 + n > buf.byteLength) throw new Error("body reply is truncated");
  const parsed = JSON.parse(utf8.decode(new Uint8Array(buf, 4, n))) as unknown;
  const records: BodyPoseRecord[] = Array.isArray(parsed) ? (parsed as BodyPoseRecord[]) : [];
  const people = records.filter((r) => r && typeof r === "object" && "joints" in r);
  const extra = records.find((r) => r && typeof r === "object" && "hands" in r);
  const hands = extra && Array.isArray(extra.hands) ? extra.hands : [];
  const stalled = extra?.stalled === true;
  const noMask = extra?.noMask === true;
  const mask = noMask ? null : readMaskBitmap(buf, 4 + n);
  return { people, hands, stalled, mask };
}

export interface LiveFrame {
  seq: number;
  jpeg: Uint8Array | null;
}

/** Reads a live-frame reply: a 64-bit big-endian counter, then the JPEG when there is one. */
export function readLiveFrame(buf: ArrayBuffer): LiveFrame {
  if (buf.byteLength < 8) throw new Error("live frame reply is truncated");
  const seq = Number(new DataView(buf).getBigUint64(0, false));
  const jpeg = buf.byteLength > 8 ? new Uint8Array(buf, 8) : null;
  return { seq, jpeg };
}
