import { describe, expect, it } from "vitest";
import { packedSamples, readPackedFrame } from "./frame";

// A 2 x 2 frame written by the core's own packer (its test keeps this file up to date). The
// page's sources carry no Node typings, so the file module is taken untyped.
const fsModule: string = "node:fs";
const { readFileSync } = (await import(/* @vite-ignore */ fsModule)) as {
  readFileSync(path: URL): Uint8Array;
};
const bytes = readFileSync(new URL("./__fixtures__/packed-2x2.bin", import.meta.url));
const buf = new Uint8Array(bytes);

describe("packed frames from the core", () => {
  it("reads the record, finds the aligned samples and sees the whole pixel block", () => {
    const f = readPackedFrame(buf);
    expect(f.width).toBe(2);
    expect(f.height).toBe(2);
    expect(f.pixels).toBe(4);
    expect(f.info.make).toBe("Fixture");
    expect(f.info.kind).toBe("rgb");
    expect(f.offset % 4).toBe(0);
    expect(buf.byteLength).toBe(f.offset + f.pixels * 6);
    const px = packedSamples(buf, f);
    // 65535 -> 1.0, 0 -> +0, 32768 -> 0.5 in binary16.
    expect(Array.from(px.slice(0, 3))).toEqual([0x3c00, 0x0000, 0x3800]);
    expect(px[4]).toBe(0x3c00);
    expect(px[8]).toBe(0x3c00);
  });

  it("rejects the frame cut short", () => {
    expect(() => readPackedFrame(buf.subarray(0, buf.byteLength - 2))).toThrow("packed frame is truncated");
  });
});
