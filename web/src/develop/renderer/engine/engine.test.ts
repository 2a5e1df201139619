// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { bgOf, EngineLink, EngineSession, engineMode, ENGINE_KEY, type EngineRequest, type Reply } from "./engine";
import { decodeFrame } from "./frame";

const text = (s: string) => new TextEncoder().encode(s);

interface Call {
  path: string;
  query: Record<string, string>;
  body?: Uint8Array;
}

/** An engine stand-in: answers by path (a function of the call number for /frame). */
function engine(answers: Partial<Record<string, (n: number, c: Call) => Reply>> = {}) {
  const calls: Call[] = [];
  const counts = new Map<string, number>();
  const request: EngineRequest = (path, query, body) => {
    const c = { path, query, body };
    calls.push(c);
    const n = counts.get(path) ?? 0;
    counts.set(path, n + 1);
    return answers[path]?.(n, c) ?? { status: 200, body: path === "/frame" ? text(String(n)) : new Uint8Array(0) };
  };
  return { request, calls, paths: () => calls.map((c) => c.path + (c.query.wait ? "?wait" : "")) };
}

const ok = (s = ""): Reply => ({ status: 200, body: text(s) });
const refuse = (s: string): Reply => ({ status: 500, body: text(s) });

function link(e: ReturnType<typeof engine>, force = false) {
  const ends: string[] = [];
  const logs: string[] = [];
  const l = EngineLink.start({ request: e.request, force, rect: () => [0, 0, 4, 4], onEnd: (r) => ends.push(r), log: (s) => logs.push(s) });
  return { l, ends, logs };
}

describe("the engine's opt-in", () => {
  it.each<[string | null | "throws", string]>([
    [null, "off"],
    ["native", "native"],
    ["force", "force"],
    ["NATIVE", "off"],
    ["1", "off"],
    ["throws", "off"],
  ])("local storage %s gives %s", (value, mode) => {
    const storage = {
      getItem: (k: string) => {
        if (value === "throws") throw new Error("denied");
        return k === ENGINE_KEY ? value : null;
      },
    };
    expect(engineMode(storage)).toBe(mode);
  });

  it.each<[string, string | null]>([
    ["rgb(29, 29, 31)", "0.1137,0.1137,0.1216"],
    ["rgba(255, 0, 51, 1)", "1,0,0.2"],
    ["rgba(0, 0, 0, 0)", null],
    ["transparent", null],
  ])("the background %s goes to /bg as %s", (css, rgb) => {
    expect(bgOf(css)).toBe(rgb);
  });
});

describe("the page's link to the engine", () => {
  it("starts forced only when asked, and a refused start draws with WebGL2", () => {
    const e = engine({ "/start": () => refuse("x86_64") });
    const { l, logs } = link(e);
    expect(l).toBeNull();
    expect(e.calls).toEqual([{ path: "/start", query: {}, body: undefined }]);
    expect(logs.join()).toMatch(/start refused \(500 x86_64\)/);
    const f = engine();
    expect(link(f, true).l).not.toBeNull();
    expect(f.calls[0].query).toEqual({ force: "1" });
  });

  it("keeps at most two frames ahead of the engine's count", () => {
    // The engine finishes nothing until a waited frame: its count stays 0.
    const e = engine({ "/frame": (_n, c) => ok(c.query.wait ? "" : "0") });
    const { l } = link(e);
    for (let i = 0; i < 6; i++) expect(l!.frame(new Uint8Array(4), false)).not.toBeNull();
    expect(e.paths()).toEqual(["/start", "/frame", "/frame", "/frame?wait", "/frame", "/frame", "/frame?wait"]);
  });

  it.each<[string, Partial<Record<string, (n: number) => Reply>>, (l: EngineLink) => unknown]>([
    ["a refused frame", { "/frame": (n) => (n === 1 ? refuse("GPU: lost") : ok(String(n))) }, (l) => [l.frame(new Uint8Array(4), false), l.frame(new Uint8Array(4), false)]],
    ["a refused waited frame", { "/frame": () => refuse("the engine did not answer in time") }, (l) => l.frame(new Uint8Array(4), true)],
    ["a count that is no number", { "/frame": () => ok("many") }, (l) => l.frame(new Uint8Array(4), false)],
    ["a refused upload", { "/tex": () => refuse("engine queue full") }, (l) => l.upload({ op: "tex", tex: 1 }, new Uint8Array(262144))],
  ])("%s stops the engine once and ends the link", (_name, answers, act) => {
    const e = engine(answers);
    const { l, ends, logs } = link(e);
    act(l!);
    expect(ends.length).toBe(1);
    expect(l!.ended).not.toBeNull();
    expect(e.paths().filter((p) => p === "/stop").length).toBe(1);
    expect(e.paths().at(-1)).toBe("/stop");
    expect(logs.at(-1)).toMatch(/drawing with WebGL2$/);
    // Nothing goes out after the end.
    const before = e.calls.length;
    expect(l!.frame(new Uint8Array(4), false)).toBeNull();
    expect(l!.upload({ op: "tex" }, new Uint8Array(1))).toBe(false);
    expect(e.calls.length).toBe(before);
  });
});

function page() {
  document.body.innerHTML = `<div id="shell" style="background-color: rgb(29, 29, 31)"><div id="box"><canvas id="c" width="8" height="6"></canvas></div></div>`;
  return { canvas: document.getElementById("c") as HTMLCanvasElement, shell: document.getElementById("shell")!, box: document.getElementById("box")! };
}

function session(e: ReturnType<typeof engine>, mode: "off" | "native" | "force" = "native") {
  const logs: string[] = [];
  const s = new EngineSession({ mode: () => mode, endpoint: () => ({ base: "hvengine://localhost", headers: {} }), request: () => e.request, log: (l) => logs.push(l) });
  return { s, logs };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the viewer's engine session", () => {
  it("draws nothing through the engine unless asked", () => {
    const e = engine();
    expect(session(e, "off").s.canvasFor(page().canvas, () => undefined)).toBeNull();
    expect(e.calls).toEqual([]);
  });

  it("hides the canvas over a transparent page while it runs, and falls back once when the engine fails", async () => {
    let fail = false;
    const e = engine({ "/frame": (n) => (fail ? refuse("GPU: device lost") : ok(String(n))) });
    const { s, logs } = session(e);
    const { canvas, shell, box } = page();
    let fellBack = 0;
    const rc = s.canvasFor(canvas, () => fellBack++)!;
    expect(rc).not.toBeNull();
    expect(canvas.style.visibility).toBe("hidden");
    expect([shell.style.backgroundColor, box.style.backgroundColor]).toEqual(["transparent", "transparent"]);
    expect(e.calls.find((c) => c.path === "/bg")?.query).toEqual({ rgb: "0.1137,0.1137,0.1216" });
    // A second viewer meanwhile draws with WebGL2.
    expect(s.canvasFor(page().canvas, () => undefined)).toBeNull();

    const gl = rc.getContext("webgl2") as WebGL2RenderingContext;
    expect(rc.width).toBe(8);
    gl.clearColor(1, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    await settle();
    const sent = e.calls.filter((c) => c.path === "/frame");
    expect(sent.length).toBe(1);
    expect(decodeFrame(sent[0].body!)!.header.ops).toEqual([{ op: "clear", target: 0, color: [1, 0, 0, 1] }]);

    fail = true;
    gl.clear(gl.COLOR_BUFFER_BIT);
    await settle();
    await settle();
    expect(fellBack).toBe(1);
    expect(e.paths().filter((p) => p === "/stop").length).toBe(1);
    expect(logs.join()).toMatch(/GPU: device lost/);
    expect(canvas.style.visibility).toBe("");
    expect(shell.style.backgroundColor).toBe("rgb(29, 29, 31)");
    // Ended for this page: the rebuilt viewer draws with WebGL2.
    expect(s.canvasFor(canvas, () => undefined)).toBeNull();
  });

  it("stops the engine without falling back when the viewer lets go of its canvas", async () => {
    const e = engine();
    const { s } = session(e);
    const { canvas } = page();
    let fellBack = 0;
    const rc = s.canvasFor(canvas, () => fellBack++)!;
    (rc.getContext("webgl2") as WebGL2RenderingContext).getExtension("WEBGL_lose_context")!.loseContext();
    await settle();
    expect(fellBack).toBe(0);
    expect(e.paths().at(-1)).toBe("/stop");
    expect(canvas.style.visibility).toBe("");
    // Free again for the next viewer.
    expect(s.canvasFor(page().canvas, () => undefined)).not.toBeNull();
  });
});
