import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BUILTIN_STYLES } from "../develop/styles";
import { FakeHost } from "../store/fakeHost";
import { makeStore } from "../store/testSetup";
import { applyStrength, applyStyle, livePhotos, previewStrength, useStyleMemory } from "./styleMemory";

const P = (n: number) => `/p/${n}.nef`;
const matte = BUILTIN_STYLES.find((s) => s.name === "Matte Film")!;

async function threeCropped() {
  const host = new FakeHost().folder("/p", ["1.nef", "2.nef", "3.nef"]);
  const t = makeStore(host);
  await t.s().openFolder("/p");
  for (let i = 1; i <= 3; i++) {
    await t.s().setCurrent(P(i));
    t.s().update((a) => void ((a.crop.w = i / 4), (a.exposure = i / 10)), { commit: true });
  }
  t.s().select([P(1), P(2), P(3)]);
  return { host, ...t };
}

beforeEach(() => {
  vi.useFakeTimers();
  useStyleMemory.setState({ name: null, value: 100, photos: {} });
});
afterEach(() => vi.useRealTimers());

describe("style strength", () => {
  it("blends every photo between its own records: 0 % restores each, crops stay each photo's own", async () => {
    const t = await threeCropped();
    await applyStyle(matte, t.useStore);
    for (let i = 1; i <= 3; i++) expect(t.s().sidecars[P(i)].adjust).toMatchObject({ contrast: -10, grain: 20, exposure: i / 10, crop: { w: i / 4 } });

    previewStrength(50, t.useStore);
    expect(t.s().previewAdjust).toMatchObject({ contrast: -5, crop: { w: 3 / 4 } });

    await applyStrength(0, t.useStore);
    for (let i = 1; i <= 3; i++) {
      const a = t.s().sidecars[P(i)].adjust;
      expect(a).toMatchObject({ contrast: 0, grain: 0, exposure: i / 10, crop: { w: i / 4 } });
    }
    expect(t.s().previewAdjust).toBeNull();
    await applyStrength(50, t.useStore);
    for (let i = 1; i <= 3; i++) expect(t.s().sidecars[P(i)].adjust).toMatchObject({ contrast: -5, saturation: -6, crop: { w: i / 4 } });
  });

  it("forgets a photo edited another way since", async () => {
    const t = await threeCropped();
    await applyStyle(matte, t.useStore);
    t.s().update((a) => void (a.exposure = 2), { commit: true }); // the current photo, 3
    expect(livePhotos(undefined, t.useStore)).toEqual([P(1), P(2)]);
    await applyStrength(0, t.useStore);
    expect(t.s().sidecars[P(3)].adjust).toMatchObject({ exposure: 2, contrast: -10 });
    expect(t.s().sidecars[P(1)].adjust.contrast).toBe(0);
  });
});
