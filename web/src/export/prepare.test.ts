import { describe, expect, it, vi } from "vitest";

vi.mock("../shell", async (original) => ({
  ...(await original<typeof import("../shell")>()),
  call: () => Promise.reject(new Error("no host in this test")),
}));
vi.spyOn(console, "warn").mockImplementation(() => undefined);

const analysis = vi.hoisted(() => ({ detect: vi.fn(), skin: vi.fn() }));
vi.mock("../portrait/detect", async (original) => ({ ...(await original<typeof import("../portrait/detect")>()), ensureDetection: analysis.detect }));
vi.mock("../portrait/skinMap", async (original) => ({ ...(await original<typeof import("../portrait/skinMap")>()), ensureSkinMap: analysis.skin }));

import type { DecodedFrame } from "../core/frame";
import type { Renderer } from "../develop/renderer";
import { FEATURES, portraitMaps, type SkinMap } from "../portrait/skinMap";
import { useStore } from "../store";
import { freshRecord } from "../store/record";
import { photoInputs, preparePhoto } from "./prepare";

const PHOTO = "/p/portrait.jpg";
const grey = (v: number) => ({ width: 4, height: 3, data: new Uint8Array(12).fill(v) });
const skinMap: SkinMap = { w: 4, h: 3, skin: grey(255), hair: grey(9), person: null, skinDrawn: false, features: Object.fromEntries(FEATURES.map((f) => [f, grey(1)])) as SkinMap["features"] };
const faces = [{ x: 0.3, y: 0.4, size: 0.2 }, { x: 0.7, y: 0.4, size: 0.15 }];
const frame = { width: 4, height: 3, info: { width: 4, height: 3 } } as unknown as DecodedFrame;

function renderer() {
  const portrait = vi.fn();
  const r = { setSource: () => undefined, prepare: () => undefined, useMasks: () => undefined, useFills: () => undefined, usePortrait: portrait, useLiquify: () => undefined };
  return { r: r as unknown as Renderer, portrait };
}

async function exported(patch: Record<string, unknown>) {
  const rec = freshRecord();
  Object.assign(rec.adjust, patch);
  useStore.setState({ images: [], current: null, selected: [], sidecars: { [PHOTO]: rec }, infos: { [PHOTO]: frame.info }, lenses: { [PHOTO]: null } });
  const { r, portrait } = renderer();
  preparePhoto(r, frame, await photoInputs(PHOTO, frame));
  return portrait.mock.calls.at(-1);
}

describe("an export's portrait retouching", () => {
  it("hands the renderer the skin map and faces the viewer draws with, for common and per-person values alike", async () => {
    analysis.detect.mockResolvedValue({ faces, aspect: 1.5 });
    analysis.skin.mockResolvedValue(skinMap);
    for (const patch of [{ skinRetouch: { smooth: 40 } }, { people: [{ id: "a", at: { x: 0.3, y: 0.4 }, size: 0.2, hair: { bright: 20 } }] }]) {
      expect(await exported(patch)).toEqual([portraitMaps(skinMap), { faces, aspect: 1.5 }]);
    }
  });

  it("analyses nothing for a record without portrait values, and renders without the map when the analysis fails", async () => {
    analysis.detect.mockClear();
    expect(await exported({ people: [{ id: "a", at: { x: 0.3, y: 0.4 }, size: 0.2, off: true }] })).toEqual([null, null]);
    expect(analysis.detect).not.toHaveBeenCalled();
    analysis.detect.mockRejectedValue(new Error("vision tool missing"));
    expect(await exported({ backdrop: { blur: 50 } })).toEqual([null, null]);
  });
});
