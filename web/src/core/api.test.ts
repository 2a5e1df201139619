import { describe, expect, it, vi } from "vitest";
import { createApi, type Api, NO_SUBJECT_MASK, type Transport } from "./api";
import { AI_TIMEOUT_TEXT } from "./aiQueue";
import { packedSamplesOffset, readPackedFrame } from "./frame";

const enc = new TextEncoder();

/** Lays out a reply the way the core's frame writer does, the record padded with blanks to `jsonLen`. */
function packedFrame(width: number, height: number, samples: number[], jsonLen?: number): ArrayBuffer {
  let text = JSON.stringify({ width, height, halved: true });
  if (jsonLen !== undefined) text = text.slice(0, -1) + " ".repeat(jsonLen - text.length) + "}";
  const js = enc.encode(text);
  const pad = (4 - (js.length % 4)) % 4;
  const buf = new ArrayBuffer(4 + js.length + pad + samples.length * 2);
  const dv = new DataView(buf);
  dv.setUint32(0, js.length, true);
  new Uint8Array(buf, 4, js.length).set(js);
  samples.forEach((s, i) => dv.setUint16(4 + js.length + pad + i * 2, s, true));
  return buf;
}

function jsonReply(v: unknown): Uint8Array {
  return enc.encode(JSON.stringify(v));
}

interface Sent {
  cmd: string;
  args: unknown;
  body?: Uint8Array;
}

/** A transport answering with whole buffers, or with views that share a buffer with more. */
function fake(answer: (cmd: string, args: unknown) => ArrayBuffer | Uint8Array | Promise<ArrayBuffer | Uint8Array>) {
  const sent: Sent[] = [];
  const call: Transport = async (cmd, args = {}, body) => {
    sent.push({ cmd, args, body });
    const reply = await answer(cmd, args);
    return reply instanceof Uint8Array ? reply : new Uint8Array(reply);
  };
  return { call, sent };
}

describe("packed frames", () => {
  it.each([
    [13, 20],
    [12, 16],
    [14, 20],
    [15, 20],
    [16, 20],
    [0, 4],
  ])("a %i-byte record puts the samples at %i", (n, off) => {
    expect(packedSamplesOffset(n)).toBe(off);
  });

  it("decode reads the RGB samples after the padding", async () => {
    // 37 bytes of record: like 13, three bytes of padding follow it.
    const buf = packedFrame(2, 1, [1, 2, 3, 4, 5, 6], 37);
    expect(readPackedFrame(new Uint8Array(buf)).offset).toBe(44);
    const { call, sent } = fake(() => buf);
    const { api } = createApi({ call, inShell: false });
    const frame = await api.decode("/p/a.nef");
    expect(sent[0]).toEqual({ cmd: "decode", args: { path: "/p/a.nef", half: true }, body: undefined });
    expect([...frame.data]).toEqual([1, 2, 3, 4, 5, 6]);
    expect(frame).toMatchObject({ width: 2, height: 1, half: true });
  });

  it("takes half from the reply's halved, else the request", async () => {
    const noHalved = (() => {
      const js = enc.encode('{"width":0,"height":0}');
      const buf = new ArrayBuffer(4 + js.length + 2);
      new DataView(buf).setUint32(0, js.length, true);
      new Uint8Array(buf, 4).set(js);
      return buf;
    })();
    const { api } = createApi({ call: fake(() => noHalved).call, inShell: false });
    expect((await api.decode("x", false)).half).toBe(false);
    const { api: api2 } = createApi({ call: fake(() => packedFrame(0, 0, [])).call, inShell: false });
    expect((await api2.decode("x", false)).half).toBe(true);
  });

  it("rejects a reply shorter than its record says", async () => {
    const whole = packedFrame(2, 2, new Array(12).fill(0));
    for (const cut of [2, 10, whole.byteLength - 2]) {
      const { api } = createApi({ call: fake(() => whole.slice(0, cut)).call, inShell: false });
      await expect(api.decode("x")).rejects.toThrow(/truncated/);
    }
  });
});

describe("decoded frames in place", () => {
  /** The reply as the bridge hands it over: `lead` bytes of the message before it. */
  function inMessage(reply: ArrayBuffer, lead: number): Uint8Array {
    const message = new Uint8Array(lead + reply.byteLength);
    message.set(new Uint8Array(reply), lead);
    return message.subarray(lead);
  }

  it("reads the RGB samples where the reply put them, copying only a reply on an odd byte", async () => {
    const samples = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12];
    for (const [lead, inPlace] of [[0, true], [4, true], [2, true], [1, false], [3, false]] as const) {
      const reply = inMessage(packedFrame(2, 2, samples), lead);
      const { api } = createApi({ call: fake(() => reply).call, inShell: false });
      const frame = await api.decode("x");
      expect([...frame.data], `lead ${lead}`).toEqual(samples);
      expect(frame.data.buffer === reply.buffer, `lead ${lead}`).toBe(inPlace);
    }
  });
});

describe("AI queue", () => {
  it("runs jobs one at a time in call order; a hang times out and lets the next start", async () => {
    vi.useFakeTimers();
    try {
      const started: string[] = [];
      const release: Record<string, (b: Uint8Array) => void> = {};
      const call: Transport = (cmd) => {
        started.push(cmd);
        return new Promise<Uint8Array>((resolve) => (release[cmd] = resolve));
      };
      const { api } = createApi({ call, inShell: false });
      const img = new Uint8Array([1]);
      const first = api.aiFaces(img);
      const second = api.aiHorizon(img);
      const third = api.aiSaliency(img);
      const firstFailed = expect(first).rejects.toThrow(AI_TIMEOUT_TEXT);
      await vi.advanceTimersByTimeAsync(0);
      expect(started).toEqual(["ai_faces"]);
      await vi.advanceTimersByTimeAsync(129_999);
      expect(started).toEqual(["ai_faces"]);
      await vi.advanceTimersByTimeAsync(1);
      await firstFailed;
      expect(started).toEqual(["ai_faces", "ai_horizon"]);
      release.ai_horizon(jsonReply({ angle: 2 }));
      await expect(second).resolves.toEqual({ angle: 2 });
      await vi.advanceTimersByTimeAsync(0);
      expect(started).toEqual(["ai_faces", "ai_horizon", "ai_saliency"]);
      release.ai_saliency(jsonReply([]));
      await expect(third).resolves.toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a failed job does not block the next", async () => {
    const { call } = fake((cmd) => {
      if (cmd === "ai_faces") throw new Error("vision failed");
      return jsonReply({ ok: true });
    });
    const { api } = createApi({ call, inShell: false });
    const a = api.aiFaces(new Uint8Array());
    const b = api.aiLandmarks(new Uint8Array());
    await expect(a).rejects.toThrow("vision failed");
    await expect(b).resolves.toEqual({ ok: true });
  });
});

describe("subject-mask support", () => {
  it("goes to no when the tool lacks the subject kind, tells listeners once, then refuses without calling", async () => {
    let answer: () => ArrayBuffer = () => {
      throw new Error("AI 마스크 실패: vision: mask subject is not available in this build");
    };
    const { call, sent } = fake(() => answer());
    const client = createApi({ call, inShell: false });
    const heard = vi.fn();
    const removed = vi.fn();
    client.onSubjectMaskSupport(heard);
    client.onSubjectMaskSupport(removed)();
    expect(client.subjectMaskSupport()).toBe("unknown");
    await expect(client.api.aiMask("subject", new Uint8Array())).rejects.toThrow("mask subject is not available");
    expect(client.subjectMaskSupport()).toBe("no");
    answer = () => new ArrayBuffer(8);
    await expect(client.api.aiMask("subject", new Uint8Array())).rejects.toThrow(NO_SUBJECT_MASK);
    await expect(client.api.aiMask("subject", new Uint8Array())).rejects.toThrow(NO_SUBJECT_MASK);
    expect(sent.length).toBe(1);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(removed).not.toHaveBeenCalled();
    // Other kinds are unaffected.
    await expect(client.api.aiMask("person", new Uint8Array())).resolves.toBeInstanceOf(Uint8Array);
  });

  it("goes to yes on success and stays unknown after other failures", async () => {
    let fail = "vision tool crashed";
    const { call, sent } = fake(() => {
      if (fail) throw new Error(fail);
      return new ArrayBuffer(8);
    });
    const client = createApi({ call, inShell: false });
    await expect(client.api.aiMask("subject", new Uint8Array([9]))).rejects.toThrow("crashed");
    expect(client.subjectMaskSupport()).toBe("unknown");
    // A missing tool, or another kind missing, says nothing about the subject kind.
    for (const reason of ["AI 도우미(halvane-vision)를 찾을 수 없어요", "AI 마스크 실패: vision: mask skin is not available in this build"]) {
      fail = reason;
      await expect(client.api.aiMask("subject", new Uint8Array([9]))).rejects.toThrow(reason);
      expect(client.subjectMaskSupport()).toBe("unknown");
    }
    fail = "";
    await client.api.aiMask("subject", new Uint8Array([9]));
    expect(client.subjectMaskSupport()).toBe("yes");
    expect(sent[3]).toEqual({ cmd: "ai_mask", args: { kind: "subject" }, body: new Uint8Array([9]) });
  });
});

describe("binary and shaped replies", () => {
  function liveReply(seq: bigint, jpeg: number[]): ArrayBuffer {
    const buf = new ArrayBuffer(8 + jpeg.length);
    new DataView(buf).setBigUint64(0, seq, false);
    new Uint8Array(buf, 8).set(jpeg);
    return buf;
  }

  it("live frame of exactly 8 bytes has its counter and no JPEG", async () => {
    const replies = [liveReply(258n, []), liveReply(7n, [0xff, 0xd8])];
    const { api } = createApi({ call: fake(() => replies.shift()!).call, inShell: false });
    expect(await api.cameraLiveFrame(0)).toEqual({ seq: 258, jpeg: null });
    const withJpeg = await api.cameraLiveFrame(258);
    expect(withJpeg.seq).toBe(7);
    expect([...withJpeg.jpeg!]).toEqual([0xff, 0xd8]);
  });

  it("body reply: people, hands and the mask that follows the JSON", async () => {
    const records = [{ joints: [1] }, { joints: [2] }, { hands: [{ h: 1 }], stalled: true, noMask: false }];
    const js = enc.encode(JSON.stringify(records));
    const buf = new ArrayBuffer(4 + js.length + 8 + 6);
    const dv = new DataView(buf);
    dv.setUint32(0, js.length, true);
    new Uint8Array(buf, 4).set(js);
    dv.setUint32(4 + js.length, 3, true);
    dv.setUint32(8 + js.length, 2, true);
    new Uint8Array(buf, 12 + js.length).set([1, 2, 3, 4, 5, 6]);
    const { api } = createApi({ call: fake(() => buf).call, inShell: false });
    const body = await api.aiBody(new Uint8Array());
    expect(body.people).toHaveLength(2);
    expect(body.hands).toEqual([{ h: 1 }]);
    expect(body.stalled).toBe(true);
    expect(body.mask?.width).toBe(3);
    expect([...body.mask!.data]).toEqual([1, 2, 3, 4, 5, 6]);

    const noMask = enc.encode(JSON.stringify([{ hands: [], stalled: false, noMask: true }]));
    const buf2 = new ArrayBuffer(4 + noMask.length);
    new DataView(buf2).setUint32(0, noMask.length, true);
    new Uint8Array(buf2, 4).set(noMask);
    const { api: api2 } = createApi({ call: fake(() => buf2).call, inShell: false });
    expect(await api2.aiBody(new Uint8Array())).toEqual({ people: [], hands: [], stalled: false, mask: null });
  });

  it("unwraps cacheDir, readLut and readIcc to their strings", async () => {
    const { call, sent } = fake((cmd) =>
      jsonReply(cmd === "cache_dir" ? { path: "/c/halvane/looks" } : cmd === "read_lut" ? { text: "LUT" } : { b64: "QQ==" }),
    );
    const { api } = createApi({ call, inShell: false });
    expect(await api.cacheDir("looks")).toBe("/c/halvane/looks");
    expect(await api.readLut("/a.cube")).toBe("LUT");
    expect(await api.readC1Icc("X")).toBe("QQ==");
    expect(sent.map((s) => [s.cmd, s.args])).toEqual([
      ["cache_dir", { name: "looks" }],
      ["read_lut", { path: "/a.cube" }],
      ["read_icc", { name: "X" }],
    ]);
  });

  it.each([
    ["a listing without its images", (a: Api) => a.listFolder("/x"), { path: "/x", parent: null, dirs: [] }, "list_folder"],
    ["a listing entry without a path", (a: Api) => a.listFolder("/x"), { path: "/x", parent: null, dirs: [], images: [{ name: "a" }] }, "list_folder"],
    ["a sidecar that is a list", (a: Api) => a.readSidecar("/x.nef"), [1, 2], "read_sidecar"],
    ["a sidecar map holding a number", (a: Api) => a.readSidecars(["/x.nef"]), { "/x.nef": 5 }, "read_sidecars"],
    ["moved paths that are not texts", (a: Api) => a.moveFiles(["/x.nef"], "/t"), [3], "move_files"],
    ["an Info with a text for its width", (a: Api) => a.info("/x.nef"), { width: "6000" }, "info"],
    ["a write answered with nothing", (a: Api) => a.writeSidecar("/x.nef", {}), null, "write_sidecar"],
  ])("rejects %s as a failed command", async (_n, run, reply, cmd) => {
    const { call } = fake(() => jsonReply(reply));
    const { api } = createApi({ call, inShell: false });
    await expect(run(api)).rejects.toThrow(`unexpected reply to ${cmd}`);
  });

  it("keeps the good records of an Info batch and drops the rest", async () => {
    const good = { width: 6, height: 4, rawWidth: 6, rawHeight: 4, flip: 0, camMul: [1, 1, 1, 0], preMul: [], rgbCam: [[1, 0, 0]], camXyz: [],
      iso: 100, shutter: 0.01, aperture: 8, focalLen: 50, timestamp: 0, make: "M", model: "X", lens: "", kind: "raw" };
    const { call } = fake(() => jsonReply({ "/a.nef": good, "/b.nef": { ...good, make: null }, "/c.nef": 7 }));
    const { api } = createApi({ call, inShell: false });
    expect(await api.infos(["/a.nef", "/b.nef", "/c.nef"])).toEqual({ "/a.nef": good });
  });

  it("passes errors through with the command's text, except where they are swallowed", async () => {
    const { call } = fake(() => {
      throw new Error("폴더를 열 수 없어요: Permission denied (os error 13)");
    });
    const { api } = createApi({ call, inShell: false, objectUrl: () => "blob:x" });
    await expect(api.listFolder("/x")).rejects.toThrow("폴더를 열 수 없어요: Permission denied (os error 13)");
    await expect(api.loadPreview("/x", "k")).resolves.toBeNull();
    await expect(api.prefetch("/x")).resolves.toBeUndefined();
    await expect(api.log("hi")).resolves.toBeUndefined();
  });

  it("log stamps the message with the UTC time in milliseconds", async () => {
    const { call, sent } = fake(() => jsonReply({ ok: true }));
    const { api } = createApi({ call, inShell: false, now: () => new Date(Date.UTC(2025, 4, 1, 9, 8, 7, 6)) });
    await api.log("started");
    expect(sent[0].args).toEqual({ msg: "[2025-05-01T09:08:07.006Z] started" });
  });

  it("body commands send their bytes and keyword arguments", async () => {
    const { call, sent } = fake(() => jsonReply({ ok: true, path: "/o.pdf" }));
    const { api } = createApi({ call, inShell: false });
    const pdf = new Uint8Array([37, 80]);
    await api.savePdf("/o.pdf", pdf);
    await api.exportImage({ path: "/o.jpg", quality: 90 }, new Uint8Array([1]));
    expect(sent[0]).toEqual({ cmd: "save_pdf", args: { path: "/o.pdf", open: true, noReplace: false }, body: pdf });
    expect(sent[1].args).toEqual({ path: "/o.jpg", quality: 90 });
  });
});

describe("pickers", () => {
  it("use the native dialog in the shell and the prompt outside it", async () => {
    const invoke = vi.fn(async () => "/usr/share/applications/org.example.Editor.desktop");
    const shell = createApi({ call: fake(() => new ArrayBuffer(0)).call, inShell: true, invoke });
    expect(await shell.api.pickApp()).toBe("/usr/share/applications/org.example.Editor.desktop");
    expect(invoke).toHaveBeenCalledWith("dialog_open", {
      directory: false,
      multiple: false,
      defaultPath: "/usr/share/applications",
      filters: [{ name: "Application", extensions: ["desktop"] }],
    });
    invoke.mockResolvedValueOnce(null as never);
    expect(await shell.api.pickFolder()).toBeNull();

    const ask = vi.fn(async (_q: string, d: string) => d || "typed");
    const page = createApi({ call: fake(() => new ArrayBuffer(0)).call, inShell: false, ask });
    expect(await page.api.pickFolder("/home/me")).toBe("/home/me");
    expect(ask).toHaveBeenLastCalledWith("폴더 경로", "/home/me");
    await page.api.pickApp();
    expect(ask).toHaveBeenLastCalledWith("앱 경로 (/usr/share/applications/….desktop)", "");
    await page.api.pickFile("3D LUT (.cube)", ["cube"]);
    expect(ask).toHaveBeenLastCalledWith("3D LUT (.cube)", "");
  });
});
