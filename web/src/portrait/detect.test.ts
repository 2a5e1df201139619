import { describe, expect, it, vi } from "vitest";
import type { BodyReply } from "../core/frame";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import {
  detectionFailure,
  detectionOf,
  detectionSummary,
  ensureDetection,
  forgetDetection,
  onForgetDetection,
  personMaskOf,
  PEOPLE_FILL,
  type DetectDeps,
  type FileStamp,
} from "./detect";

// A face whose mesh is a square of points around (0.42, 0.31), inside a box 0.2 wide.
const meshReply = [
  {
    x: 0.3,
    y: 0.2,
    w: 0.2,
    h: 0.25,
    parts: { leftEye: [[0.45, 0.28], [0.47, 0.28]] },
    mesh: [[0.4, 0.3, 0.01], [0.44, 0.3, 0.01], [0.4, 0.32, 0.02], [0.44, 0.32, 0.02]],
    presence: 3,
  },
];
const bodyReply = (): BodyReply => ({
  people: [{ joints: { head_joint: [0.42, 0.3, 0.9], left_foot_joint: [0.5, 0.95, 0.7], right_foot_joint: [0.35, 0.9, 0.6] } }],
  hands: [],
  stalled: false,
  mask: { width: 2, height: 1, data: new Uint8Array([0, 255]) },
});

function fakeDeps(opts: { stamp?: FileStamp | null; stored?: Uint8Array; meshFails?: string; bodyFails?: string } = {}) {
  const saved = new Map<string, Uint8Array>();
  const jpeg = new Uint8Array([0xff, 0xd8, 1]);
  const deps = {
    render: vi.fn(async (_p: string, _r: Adjust, edge: number) => ({ w: edge, h: edge / 2, px: new Uint8Array(edge * (edge / 2) * 3) })),
    encodeJpeg: vi.fn(async () => jpeg),
    aiBody: vi.fn(async () => {
      if (opts.bodyFails) throw new Error(opts.bodyFails);
      return bodyReply();
    }),
    aiFaceMesh: vi.fn(async () => {
      if (opts.meshFails) throw new Error(opts.meshFails);
      return meshReply;
    }),
    loadFill: vi.fn(async (_p: string, id: string) => {
      const b = saved.get(id) ?? opts.stored;
      if (!b) throw new Error("no fill");
      return b;
    }),
    saveFill: vi.fn(async (_p: string, id: string, bytes: Uint8Array) => {
      saved.set(id, bytes);
      return { ok: true };
    }),
    stamp: vi.fn(async () => (opts.stamp === undefined ? { size: 1000, mtime: 1700000000 } : opts.stamp)),
  } satisfies DetectDeps;
  return { deps, saved, jpeg };
}

const stored = (o: object) => new TextEncoder().encode(JSON.stringify(o));
const retouched = (): Adjust => ({
  ...defaultAdjust(),
  exposure: 0.5,
  layers: [{ id: "l1" } as never],
  spots: [{ x: 0.1 } as never],
  liquify: { face: { jawline: 40 }, body: {} },
  skinRetouch: { smooth: 30 },
});

describe("people detection", () => {
  it("analyses the photo once from a whole-frame render without its retouching", async () => {
    const { deps, saved, jpeg } = fakeDeps();
    const [a, b] = await Promise.all([ensureDetection("/p/one.jpg#v2", retouched(), deps), ensureDetection("/p/one.jpg", retouched(), deps)]);
    expect(a).toBe(b);
    expect(deps.render).toHaveBeenCalledTimes(1);
    const [path, record, edge] = deps.render.mock.calls[0];
    expect([path, edge]).toEqual(["/p/one.jpg", 1536]);
    expect(record.exposure).toBe(0.5);
    expect([record.layers, record.spots, record.liquify, record.skinRetouch]).toEqual([[], [], undefined, undefined]);
    expect(deps.aiBody).toHaveBeenCalledWith(jpeg);
    expect(deps.aiFaceMesh).toHaveBeenCalledWith(jpeg);
    // Anchor at the mesh's centre, not the box's; size the box's width.
    expect(a.faces).toMatchObject([{ x: 0.42, y: 0.31, size: 0.2, box: { x: 0.3, y: 0.2, w: 0.2, h: 0.25 } }]);
    expect(a.faces[0].mesh).toHaveLength(4);
    expect(a.aspect).toBe(2);
    expect(a.bodies).toMatchObject([{ box: { x: 0.35, y: 0.3, w: expect.closeTo(0.15, 9), h: expect.closeTo(0.65, 9) } }]);
    expect(detectionOf("/p/one.jpg#v3")).toBe(a);
    expect(detectionSummary("/p/one.jpg")).toBe("얼굴 1 · 사람 1 · 손 0");
    expect(personMaskOf("/p/one.jpg")?.width).toBe(2);
    const copy = JSON.parse(new TextDecoder().decode(saved.get(PEOPLE_FILL)));
    expect(copy).toMatchObject({ v: 1, size: 1000, mtime: 1700000000, faces: [{ x: 0.42, y: 0.31, size: 0.2 }] });
  });

  it("reads the stored copy only when it was made from the same file", async () => {
    const copy = { v: 1, size: 1000, mtime: 1700000000, faces: [{ x: 0.6, y: 0.4, size: 0.1 }], bodies: [], hands: [], aspect: 1.5 };
    const cases: { name: string; stamp: FileStamp | null; bytes: Uint8Array; analyses: boolean }[] = [
      { name: "same size and time", stamp: { size: 1000, mtime: 1700000000 }, bytes: stored(copy), analyses: false },
      { name: "file replaced, new size", stamp: { size: 1001, mtime: 1700000000 }, bytes: stored(copy), analyses: true },
      { name: "file replaced, same size, new time", stamp: { size: 1000, mtime: 1700000500 }, bytes: stored(copy), analyses: true },
      { name: "file not in its folder's listing", stamp: null, bytes: stored(copy), analyses: true },
      { name: "copy unreadable", stamp: { size: 1000, mtime: 1700000000 }, bytes: new Uint8Array([1, 2, 3]), analyses: true },
      { name: "copy of another version", stamp: { size: 1000, mtime: 1700000000 }, bytes: stored({ ...copy, v: 9 }), analyses: true },
    ];
    for (const [i, c] of cases.entries()) {
      const { deps, saved } = fakeDeps({ stamp: c.stamp, stored: c.bytes });
      const d = await ensureDetection(`/p/stored${i}.jpg`, defaultAdjust(), deps);
      expect({ name: c.name, analysed: deps.render.mock.calls.length > 0 }).toEqual({ name: c.name, analysed: c.analyses });
      expect(d.faces[0].x).toBe(c.analyses ? 0.42 : 0.6);
      // A fresh analysis replaces the copy with one stamped with the file as it is now.
      if (c.analyses && c.stamp) expect(JSON.parse(new TextDecoder().decode(saved.get(PEOPLE_FILL)))).toMatchObject(c.stamp);
      if (c.analyses && !c.stamp) expect(saved.has(PEOPLE_FILL)).toBe(false);
    }
  });

  it("forgetting drops memory, what belongs to the detection and the stored copy", async () => {
    const { deps, saved } = fakeDeps();
    const dropped: string[] = [];
    const off = onForgetDetection((p) => dropped.push(p));
    await ensureDetection("/p/again.jpg", defaultAdjust(), deps);
    await forgetDetection("/p/again.jpg#v1", deps);
    off();
    expect(detectionOf("/p/again.jpg")).toBeUndefined();
    expect(dropped).toEqual(["/p/again.jpg"]);
    expect(new TextDecoder().decode(saved.get(PEOPLE_FILL))).toBe("{}");
    await ensureDetection("/p/again.jpg", defaultAdjust(), deps);
    expect(deps.render).toHaveBeenCalledTimes(2);

    // An analysis under way when the photo is forgotten does not bring its result back.
    const slow = fakeDeps();
    let release!: () => void;
    slow.deps.encodeJpeg.mockImplementation(() => new Promise((r) => (release = () => r(new Uint8Array([1])))));
    const late = ensureDetection("/p/late.jpg", defaultAdjust(), slow.deps);
    await vi.waitFor(() => expect(slow.deps.encodeJpeg).toHaveBeenCalled());
    await forgetDetection("/p/late.jpg", slow.deps);
    const first = release;
    // The analysis asked for after forgetting is the one later callers share.
    const next = ensureDetection("/p/late.jpg", defaultAdjust(), slow.deps);
    await vi.waitFor(() => expect(release).not.toBe(first));
    first();
    await late;
    expect(detectionOf("/p/late.jpg")).toBeUndefined();
    expect(ensureDetection("/p/late.jpg", defaultAdjust(), slow.deps)).toBe(next);
    release();
    await next;
    expect(detectionOf("/p/late.jpg")).toBeDefined();
  });

  it("keeps what one verb found when the other fails, without storing it; both failing is an error tried again", async () => {
    const half = fakeDeps({ meshFails: "vision: facemesh is not available in this build" });
    const d = await ensureDetection("/p/half.jpg", defaultAdjust(), half.deps);
    expect(d.faces).toEqual([]);
    expect(d.bodies).toHaveLength(1);
    expect(detectionFailure("/p/half.jpg")).toBe("vision: facemesh is not available in this build");
    expect(half.saved.has(PEOPLE_FILL)).toBe(false);

    const none = fakeDeps({ meshFails: "mesh broke", bodyFails: "body broke" });
    await expect(ensureDetection("/p/none.jpg", defaultAdjust(), none.deps)).rejects.toThrow("body broke");
    expect(detectionFailure("/p/none.jpg")).toBe("body broke");
    expect(detectionSummary("/p/none.jpg")).toBeNull();
    await expect(ensureDetection("/p/none.jpg", defaultAdjust(), none.deps)).rejects.toThrow();
    expect(none.deps.render).toHaveBeenCalledTimes(2);
  });
});
