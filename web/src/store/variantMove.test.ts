import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "./fakeHost";
import { makeStore } from "./testSetup";

const A = "/p/a.nef";
const V2 = "/p/a.nef#v2";

async function twoLooks() {
  const host = new FakeHost().folder("/p", ["a.nef"]);
  host.docs.set(A, { v: 1, meta: {}, adjust: { exposure: 1 }, variants: { v2: { v: 1, meta: {}, adjust: { exposure: -1 } } } });
  const t = makeStore(host);
  await t.s().openFolder("/p");
  await t.s().setCurrent(A);
  return { host, ...t };
}
const exposureOnDisk = (host: FakeHost, a: string) => (host.readRecord(a) as { adjust: { exposure: number } }).adjust.exposure;

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe("moving a variant", () => {
  it("exchanges the two looks on screen and on disk and follows the moved look", async () => {
    const t = await twoLooks();
    await t.s().moveVariant(1);
    expect(t.s().current).toBe(V2);
    expect(t.s().sidecars[V2].adjust.exposure).toBe(1);
    expect(t.s().sidecars[A].adjust.exposure).toBe(-1);
    expect([exposureOnDisk(t.host, A), exposureOnDisk(t.host, V2)]).toEqual([-1, 1]);
    expect(t.s().status).toBe("변형을 한 단계 내렸어요");
    await t.s().moveVariant(1);
    expect(t.s().status).toBe("이미 마지막 변형이에요");
    await t.s().setCurrent(A);
    await t.s().moveVariant(-1);
    expect(t.s().status).toBe("이미 첫 번째 변형이에요");
    expect(t.s().sidecars[A].adjust.exposure).toBe(-1);
  });

  it("puts both back, on screen and on disk, when the second write fails", async () => {
    const t = await twoLooks();
    // A pending save of the photo must not land after the move either.
    t.s().update((a) => void (a.contrast = 7));
    t.host.failWrites.set(V2, 1);
    await t.s().moveVariant(1);
    expect(t.s().current).toBe(A);
    expect(t.s().sidecars[A].adjust).toMatchObject({ exposure: 1, contrast: 7 });
    expect(t.s().sidecars[V2].adjust.exposure).toBe(-1);
    await vi.runAllTimersAsync();
    await t.flushSaves();
    expect([exposureOnDisk(t.host, A), exposureOnDisk(t.host, V2)]).toEqual([1, -1]);
    expect((t.host.readRecord(A) as { adjust: { contrast: number } }).adjust.contrast).toBe(7);
    expect(t.s().status).toBe("변형을 옮기지 못해 두 변형을 되돌렸어요");
  });
});
