import { beforeEach, describe, expect, it, vi } from "vitest";
import { floatToHalf } from "../develop/renderer/colour";

const decode = vi.fn();
const aiFaces = vi.fn();
vi.mock("../core/api", async (orig) => {
  const real = (await orig()) as { api: object };
  return { ...real, api: { ...real.api, decode: (...a: unknown[]) => decode(...a), aiFaces: (...a: unknown[]) => aiFaces(...a) } };
});
vi.mock("../portrait/sourcePixels", () => ({ renderSourcePixels: async () => ({ w: 2, h: 2, px: new Uint8Array(12) }) }));

const { faceSkin, faceWbFor, faceWbSelected, NO_FACE, RAW_ONLY } = await import("./tools");
const { useStore } = await import("../store");
const { freshRecord } = await import("../store/record");

const frame = (kind: string, size = 8) => ({
  info: { kind, width: size, height: size, camMul: [2, 1, 1.5, 1], preMul: [2, 1, 1.5, 0], rgbCam: [[1, 0, 0], [0, 1, 0], [0, 0, 1]], camXyz: [[1, 0, 0], [0, 1, 0], [0, 0, 1]], make: "M", model: "X" },
  width: size,
  height: size,
  data: new Uint16Array(size * size * 3).fill(floatToHalf(0.25)),
  half: true,
});

// The page encodes the picture for the face finder with an off-screen canvas, which Node has not.
class FakeCanvas {
  getContext() {
    return { createImageData: (w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }), putImageData: () => undefined };
  }
  async convertToBlob() {
    return new Blob([new Uint8Array([0xff, 0xd8])]);
  }
}
(globalThis as { OffscreenCanvas?: unknown }).OffscreenCanvas ??= FakeCanvas;

describe("white balance from a face", () => {
  beforeEach(() => {
    decode.mockReset();
    aiFaces.mockReset();
    useStore.setState({ current: "/p/a.dng", selected: ["/p/a.dng"], sidecars: { "/p/a.dng": freshRecord() }, infos: {}, wbSkin: null });
  });

  it("is for raw photos only", async () => {
    decode.mockResolvedValue(frame("rgb"));
    await expect(faceWbFor("/p/a.jpg", null)).rejects.toThrow(RAW_ONLY);
  });

  it("says when the picture has no face, and shows a missing vision tool as that rather than as no face", async () => {
    decode.mockResolvedValue(frame("raw"));
    aiFaces.mockResolvedValue([]);
    await expect(faceWbSelected()).rejects.toThrow(NO_FACE);
    aiFaces.mockRejectedValue(new Error("vision tool is not available in this build"));
    await expect(faceWbSelected()).rejects.toThrow("vision tool is not available in this build");
  });

  it("measures the face's skin as the median of its boxes", () => {
    const f = frame("raw", 64);
    // One hot box among the twenty (the first, at 28 % across and half-way down) does not move the median.
    f.data[(32 * 64 + 18) * 3] = floatToHalf(50);
    const skin = faceSkin({ x: 0, y: 0, w: 1, h: 1 }, f);
    skin.forEach((v) => expect(v).toBeCloseTo(0.25, 3));
  });
});
