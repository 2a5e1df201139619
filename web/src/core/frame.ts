// Reading the core's binary replies. A decoded frame's samples stay where the reply put them:
// the renderer uploads the RGB half floats as they are, so a 24 MP photo costs its reply and
// nothing more on the page.

import type { Info, MaskBitmap, JsonValue } from "./types";

export interface DecodedFrame {
  info: Info;
  width: number;
  height: number;
  /** width x height x 3 half-precision RGB samples, top row first. */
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

function view(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

function u32le(bytes: Uint8Array, at: number, what: string): number {
  if (bytes.byteLength < at + 4) throw new Error(`${what} is truncated`);
  return view(bytes).getUint32(at, true);
}

/** Where the samples start after a record of n bytes: 4 + n rounded up to a multiple of 4. */
export function packedSamplesOffset(n: number): number {
  return Math.ceil((4 + n) / 4) * 4;
}

/** Reads the record of a packed frame and where its samples start, checking the reply is whole. */
export function readPackedFrame(bytes: Uint8Array): PackedFrame {
  const n = u32le(bytes, 0, "packed frame");
  if (4 + n > bytes.byteLength) throw new Error("packed frame is truncated");
  const info = JSON.parse(utf8.decode(bytes.subarray(4, 4 + n))) as Info;
  const width = Number(info.width);
  const height = Number(info.height);
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 0 || height < 0) {
    throw new Error("packed frame has no valid size");
  }
  const offset = packedSamplesOffset(n);
  const pixels = width * height;
  if (offset + pixels * 6 > bytes.byteLength) throw new Error("packed frame is truncated");
  return { info, width, height, offset, pixels };
}

/**
 * The RGB samples of a packed frame, in place. Only a reply that does not start on an even
 * byte (a host that does not align its replies) costs a copy.
 */
export function packedSamples(bytes: Uint8Array, frame: PackedFrame): Uint16Array {
  const at = bytes.byteOffset + frame.offset;
  const n = frame.pixels * 3;
  if (at % 2 === 0) return new Uint16Array(bytes.buffer, at, n);
  return new Uint16Array(bytes.slice(frame.offset, frame.offset + n * 2).buffer);
}

/** Reads a mask bitmap at `at`, checking that all of its grey bytes are present. */
export function readMaskBitmap(bytes: Uint8Array, at = 0): MaskBitmap {
  if (bytes.byteLength < at + 8) throw new Error("mask bitmap is truncated");
  const dv = view(bytes);
  const width = dv.getUint32(at, true);
  const height = dv.getUint32(at + 4, true);
  const size = width * height;
  if (bytes.byteLength - (at + 8) < size) throw new Error("mask bitmap is truncated");
  return { width, height, data: bytes.subarray(at + 8, at + 8 + size) };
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
export function readBodyReply(bytes: Uint8Array): BodyReply {
  const n = u32le(bytes, 0, "body reply");
  if (4 + n > bytes.byteLength) throw new Error("body reply is truncated");
  const parsed = JSON.parse(utf8.decode(bytes.subarray(4, 4 + n))) as unknown;
  const records: BodyPoseRecord[] = Array.isArray(parsed) ? (parsed as BodyPoseRecord[]) : [];
  const people = records.filter((r) => r && typeof r === "object" && "joints" in r);
  const extra = records.find((r) => r && typeof r === "object" && "hands" in r);
  const hands = extra && Array.isArray(extra.hands) ? extra.hands : [];
  const stalled = extra?.stalled === true;
  const noMask = extra?.noMask === true;
  const mask = noMask ? null : readMaskBitmap(bytes, 4 + n);
  return { people, hands, stalled, mask };
}

export interface LiveFrame {
  seq: number;
  jpeg: Uint8Array | null;
}

/** Reads a live-frame reply: a 64-bit big-endian counter, then the JPEG when there is one. */
export function readLiveFrame(bytes: Uint8Array): LiveFrame {
  if (bytes.byteLength < 8) throw new Error("live frame reply is truncated");
  const seq = Number(view(bytes).getBigUint64(0, false));
  const jpeg = bytes.byteLength > 8 ? bytes.subarray(8) : null;
  return { seq, jpeg };
}
