import { describe, expect, it, vi } from "vitest";
import { Bridge, decodeReply, desktopDispatch, encodeRequest, listen, type SocketLike, tokenFromHash } from "./shell";

const enc = new TextEncoder();
const dec = new TextDecoder();

// The host's side of the framing, written independently of shell.ts.
function hostReads(frame: ArrayBuffer): { head: Record<string, unknown>; body: Uint8Array } {
  const n = new DataView(frame).getUint32(0, true);
  return { head: JSON.parse(dec.decode(new Uint8Array(frame, 4, n))), body: new Uint8Array(frame, 4 + n) };
}
function hostReply(head: object, bytes: Uint8Array = new Uint8Array()): ArrayBuffer {
  const json = enc.encode(JSON.stringify(head));
  const out = new Uint8Array(4 + json.length + bytes.length);
  out[0] = json.length & 0xff;
  out[1] = (json.length >> 8) & 0xff;
  out[2] = (json.length >> 16) & 0xff;
  out[3] = json.length >>> 24;
  out.set(json, 4);
  out.set(bytes, 4 + json.length);
  return out.buffer;
}

class FakeSocket implements SocketLike {
  binaryType = "blob";
  readyState = 0;
  sent: ArrayBuffer[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  constructor(readonly url: string) {}
  send(data: ArrayBuffer) {
    if (this.readyState !== 1) throw new Error("send before open");
    this.sent.push(data);
  }
  close() {
    this.readyState = 3;
    this.onclose?.({});
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  deliver(data: unknown) {
    this.onmessage?.({ data });
  }
}

function setup() {
  const sockets: FakeSocket[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const events: [string, unknown][] = [];
  const frames: (Uint8Array | undefined)[] = [];
  const bridge = new Bridge(
    "ws://127.0.0.1:1/ws?t=x&win=main",
    (u) => {
      const s = new FakeSocket(u);
      sockets.push(s);
      return s;
    },
    (e, p, f) => {
      events.push([e, p]);
      frames.push(f);
    },
    (fn, ms) => timers.push({ fn, ms }),
  );
  return { bridge, sockets, timers, events, frames };
}

const text = (b: Uint8Array) => dec.decode(b);

describe("bridge framing", () => {
  it("puts the JSON header after its little-endian length and the body after that", () => {
    const body = new Uint8Array([0, 255, 7]);
    const frame = encodeRequest({ id: 300, name: "hv_bin", payload: null, headers: { "x-cmd": "export", "x-args": "%7B%7D" } }, body);
    const { head, body: got } = hostReads(frame);
    expect(head).toEqual({ id: 300, name: "hv_bin", payload: null, headers: { "x-cmd": "export", "x-args": "%7B%7D" } });
    expect([...got]).toEqual([0, 255, 7]);
    // Multi-byte text counts in bytes, not characters.
    const ko = hostReads(encodeRequest({ id: 1, name: "hv", payload: { cmd: "log", args: { msg: "한글" } } }));
    expect(ko.head.payload).toEqual({ cmd: "log", args: { msg: "한글" } });
    expect(ko.body.length).toBe(0);
  });

  it("reads replies, their bytes and their errors, and refuses broken frames", () => {
    const message = hostReply({ id: 4, ok: true }, new Uint8Array([1, 2, 3]));
    const ok = decodeReply(message);
    expect(ok).toMatchObject({ id: 4, ok: true });
    expect([...ok.body]).toEqual([1, 2, 3]);
    // The reply bytes are read in place: a large frame is not copied out of its message.
    expect(ok.body.buffer).toBe(message);
    const bad = decodeReply(hostReply({ error: "unknown command 'x'", id: 5, ok: false }));
    expect(bad).toMatchObject({ id: 5, ok: false, error: "unknown command 'x'" });
    expect(bad.body.byteLength).toBe(0);
    expect(() => decodeReply(new Uint8Array([1, 0]).buffer)).toThrow();
    expect(() => decodeReply(new Uint8Array([200, 0, 0, 0, 123]).buffer)).toThrow();
  });

  it.each([
    ["#t=abc", "abc"],
    ["#x=1&t=abc", "abc"],
    ["#t=", null],
    ["", null],
    ["#token=abc", null],
  ])("reads the launch token from %j", (hash, want) => {
    expect(tokenFromHash(hash)).toBe(want);
  });
});

describe("Bridge", () => {
  it("queues calls until the socket opens and matches out-of-order replies by id", async () => {
    const { bridge, sockets } = setup();
    const slow = bridge.request("hv", { cmd: "decode", args: {} });
    const fast = bridge.request("hv", { cmd: "ping", args: {} });
    const failing = bridge.request("hv_bin", null, { "x-cmd": "nosuch", "x-args": "" }, new Uint8Array([9]));
    expect(sockets).toHaveLength(1);
    const s = sockets[0];
    expect(s.binaryType).toBe("arraybuffer");
    expect(s.sent).toHaveLength(0);
    s.open();
    const ids = s.sent.map((f) => hostReads(f).head.id as number);
    expect(new Set(ids).size).toBe(3);
    expect([...hostReads(s.sent[2]).body]).toEqual([9]);

    s.deliver(hostReply({ id: ids[1], ok: true }, enc.encode("pong")));
    s.deliver(hostReply({ error: "unknown command 'nosuch'", id: ids[2], ok: false }));
    s.deliver(hostReply({ id: 999, ok: true })); // nobody waits for it
    s.deliver(hostReply({ id: ids[0], ok: true }, enc.encode("frame")));
    expect(text(await fast)).toBe("pong");
    await expect(failing).rejects.toThrow("unknown command 'nosuch'");
    expect(text(await slow)).toBe("frame");
    // A reply id seen once is not matched again.
    s.deliver(hostReply({ id: ids[1], ok: true }, enc.encode("again")));
  });

  it("hands text messages to the event listeners", () => {
    const { bridge, sockets, events } = setup();
    void bridge.request("hv", { cmd: "ping", args: {} });
    sockets[0].open();
    sockets[0].deliver(JSON.stringify({ event: "hv-close", payload: { seq: 2 } }));
    sockets[0].deliver(JSON.stringify({ event: "hv-opened" }));
    sockets[0].deliver("not json");
    expect(events).toEqual([
      ["hv-close", { seq: 2 }],
      ["hv-opened", null],
    ]);
  });

  it("takes an event's bytes from the binary message after its header, in place, and keeps replies apart", async () => {
    const { bridge, sockets, events, frames } = setup();
    const call = bridge.request("hv", { cmd: "ping", args: {} });
    const s = sockets[0];
    s.open();
    const id = hostReads(s.sent[0]).head.id;
    const frame = new Uint8Array([0xff, 0xd8, 1, 2, 0xff, 0xd9]).buffer;
    s.deliver(JSON.stringify({ event: "hv-live", payload: { seq: 7 }, frame: 6 }));
    s.deliver(frame);
    // A frame whose size disagrees with its header is not taken for the frame: it is a reply.
    s.deliver(JSON.stringify({ event: "hv-live", payload: { seq: 8 }, frame: 99 }));
    s.deliver(hostReply({ id, ok: true }, enc.encode("pong")));
    expect(text(await call)).toBe("pong");
    expect(events).toEqual([["hv-live", { seq: 7 }]]);
    expect(frames[0]?.buffer).toBe(frame);
    expect([...(frames[0] ?? [])]).toEqual([0xff, 0xd8, 1, 2, 0xff, 0xd9]);
    // A lost socket forgets a header whose bytes never came.
    s.deliver(JSON.stringify({ event: "hv-live", payload: { seq: 9 }, frame: 1 }));
    s.close();
    expect(events).toHaveLength(1);
  });

  it("fails calls lost with the socket, reconnects with a growing pause and sends what was queued", async () => {
    const { bridge, sockets, timers } = setup();
    const lost = bridge.request("hv", { cmd: "update_wait", args: {} });
    sockets[0].open();
    sockets[0].close();
    await expect(lost).rejects.toThrow("connection to the host was lost");
    expect(timers.map((t) => t.ms)).toEqual([250]);
    timers[0].fn();
    expect(sockets).toHaveLength(2);
    const later = bridge.request("hv", { cmd: "ping", args: {} });
    sockets[1].close(); // closes before it ever opened
    expect(timers.map((t) => t.ms)).toEqual([250, 500]);
    timers[1].fn();
    sockets[2].open();
    expect(sockets[2].sent).toHaveLength(1);
    const id = hostReads(sockets[2].sent[0]).head.id;
    sockets[2].deliver(hostReply({ id, ok: true }, enc.encode("ok")));
    expect(text(await later)).toBe("ok");
  });
});

describe("exit handshake", () => {
  it("acknowledges only once the store's pending edits are written, whatever other flushers do", async () => {
    // The page's own wiring: the store registers its saves with the shell when it loads.
    const written: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string | URL, init?: RequestInit) => {
        const cmd = decodeURIComponent(new URL(String(url)).pathname.split("/").pop() ?? "");
        if (cmd === "write_sidecar") {
          await new Promise((r) => setTimeout(r, 20));
          written.push((JSON.parse(String(init?.body)) as { path: string }).path);
        }
        return new Response(JSON.stringify({ ok: true }));
      }),
    );
    try {
      const { useStore } = await import("./store");
      const { freshRecord } = await import("./store/record");
      const { answerExit, beforeExit } = await import("./shell");
      useStore.setState({ current: "/p/a.jpg", sidecars: { "/p/a.jpg": freshRecord() } });
      useStore.getState().update((a) => void (a.exposure = 1));
      const off = beforeExit(() => {
        throw new Error("disk full");
      });
      const acked: string[][] = [];
      await answerExit(async () => void acked.push([...written]));
      expect(acked).toEqual([["/p/a.jpg"]]);
      off();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("desktop events with bytes", () => {
  it("fetch the bytes the host holds before the listeners hear the event; a replaced frame is skipped", async () => {
    const heard: [unknown, number[] | undefined][] = [];
    const off = listen("hv-live", (p, f) => heard.push([p, f ? [...f] : undefined]));
    const asked: number[] = [];
    const fetchFrame = async (id: number) => {
      asked.push(id);
      if (id === 2) throw new Error("the frame was replaced");
      return new Uint8Array([id, id]);
    };
    desktopDispatch("hv-live", { seq: 1 }, 1, fetchFrame);
    desktopDispatch("hv-live", { seq: 2 }, 2, fetchFrame);
    desktopDispatch("hv-live", { state: "off" }, undefined, fetchFrame);
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual([1, 2]);
    expect(heard).toEqual([
      [{ state: "off" }, undefined],
      [{ seq: 1 }, [1, 1]],
    ]);
    off();
  });
});

describe("drop and menu events", () => {
  it("hand over paths and ids and ignore malformed payloads", async () => {
    const { onDrop, onMenu, dispatchEvent } = await import("./shell");
    const drops: unknown[] = [];
    const ids: string[] = [];
    const offDrop = onDrop((e) => drops.push(e));
    const offMenu = onMenu((id) => ids.push(id));
    dispatchEvent("hv-drop", { type: "drop", paths: ["/p/a.jpg", 7] });
    dispatchEvent("hv-drop", null);
    dispatchEvent("hv-menu", "file.open");
    dispatchEvent("hv-menu", { id: "x" });
    expect(drops).toEqual([{ type: "drop", paths: ["/p/a.jpg"] }]);
    expect(ids).toEqual(["file.open"]);
    offDrop();
    offMenu();
  });
});
