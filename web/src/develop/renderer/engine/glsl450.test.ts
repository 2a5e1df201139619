import { afterAll, describe, expect, it } from "vitest";
import { fragmentSource, WARM_PROGRAMS } from "../programs";
import { toGlsl450 } from "./glsl450";


// The page's sources carry no Node typings, so the Node modules are taken untyped.
const node = (name: string) => import(/* @vite-ignore */ name);
type Spawned = { status: number | null; stdout: string; stderr: string; error?: Error };
const { execFileSync, spawnSync } = (await node("node:child_process")) as {
  execFileSync(file: string, args: string[], opts?: object): string;
  spawnSync(file: string, args: string[], opts: object): Spawned;
};
const { mkdtempSync, readFileSync, rmSync, writeFileSync } = (await node("node:fs")) as {
  mkdtempSync(prefix: string): string;
  readFileSync(path: string, enc: string): string;
  rmSync(path: string, opts: object): void;
  writeFileSync(path: string, data: string): void;
};
const { tmpdir } = (await node("node:os")) as { tmpdir(): string };
const join = (...parts: string[]) => parts.join("/");

const dir = mkdtempSync(join(tmpdir(), "hv-glsl450-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** Compiles a GLSL 450 text for Vulkan; returns the SPIR-V path, or throws the compiler's log. */
function spirv(name: string, frag: string): string {
  const src = join(dir, `${name}.frag`);
  const out = join(dir, `${name}.spv`);
  writeFileSync(src, frag);
  const r = spawnSync("glslangValidator", ["-V", "--target-env", "vulkan1.0", "-S", "frag", "-o", out, src], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${name}: ${r.error ?? ""}${r.stdout}${r.stderr}`);
  return out;
}

interface Reflection {
  types: Record<string, { name: string; members: { name: string; type: string; array?: number[] }[] }>;
  ubos?: { type: string; set: number; binding: number }[];
  separate_images?: { name: string; set: number; binding: number }[];
  separate_samplers?: { name: string; set: number; binding: number }[];
}

const FIXTURE = `#version 300 es
precision highp float;
precision highp sampler2D;
uniform sampler2D uA;      // sampled
uniform highp sampler2D uB; /* fetched only */
uniform highp sampler3D uLut;
uniform bool uOn;
uniform vec3 uTint[2];
uniform mat3 uM;
const float W[3] = float[3](0.25, 0.5, 0.25);
float sum3(float w[3]) { return w[0] + w[1] + w[2]; }
vec4 tap(highp sampler2D t, vec2 uv) { vec2 s = uv; return texture(t, s); }
vec4 twice(sampler2D s, vec2 uv) { return tap(s, uv) * 2.0; }
out vec4 outColor;
void main() {
  vec4 b = texelFetch(uB, ivec2(gl_FragCoord.xy), 0) + vec4(vec2(textureSize(uB, 0)), 0.0, 0.0);
  vec3 c = uOn ? texture(uLut, uTint[1]).rgb : uM * uTint[0];
  outColor = twice(uA, gl_FragCoord.xy) * W[1] + b + vec4(c, tanh(sum3(W)));
}`;

describe("the GLSL 450 form of a program", () => {
  it("splits samplers, moves uniforms and constant arrays into the block, and flips gl_FragCoord", () => {
    const { frag, layout } = toGlsl450(FIXTURE);
    expect(layout.textures).toEqual([
      { name: "uA", kind: "sampler2D", fetch: false },
      { name: "uB", kind: "sampler2D", fetch: true },
      { name: "uLut", kind: "sampler3D", fetch: false },
    ]);
    expect(layout.members).toEqual([
      { type: "int", name: "uOn", count: null },
      { type: "vec3", name: "uTint", count: 2 },
      { type: "mat3", name: "uM", count: null },
      { type: "float", name: "W", count: 3 },
      { type: "vec4", name: "uHvFlip", count: null },
    ]);
    expect(layout.constData).toEqual({ W: [0.25, 0.5, 0.25] });
    expect(frag.startsWith("#version 450\n")).toBe(true);
    expect(frag).not.toMatch(/precision|#version 300/);
    // A fetched texture takes the first texture's sampler; functions take texture and sampler apart.
    expect(frag).toContain("texelFetch(sampler2D(uB_t, uA_s)");
    expect(frag).not.toContain("uB_s");
    expect(frag).toContain("vec4 tap(texture2D t_t, sampler t_s, vec2 uv)");
    expect(frag).toContain("tap(s_t, s_s, uv)");
    expect(frag).toContain("twice(uA_t, uA_s, hvFC.xy)");
    expect(frag).toContain("texture(sampler3D(uLut_t, uLut_s), uTint[1])");
    expect(frag).toContain("(uOn != 0) ?");
    expect(frag).toContain("W[1].x");
    expect(frag).toContain("sum3(float[3](W[0].x, W[1].x, W[2].x))");
    expect(frag).toContain("hv_tanh(");
    expect(frag).toContain("layout(location = 0) out vec4 outColor;");
    const spv = spirv("fixture", frag);
    const refl = JSON.parse(execFileSync("spirv-cross", [spv, "--reflect"], { encoding: "utf8" })) as Reflection;
    expect(refl.ubos?.map((u) => [u.set, u.binding])).toEqual([[0, 0]]);
    expect(refl.separate_images?.map((i) => [i.name, i.set, i.binding]).sort()).toEqual([
      ["uA_t", 1, 0],
      ["uB_t", 1, 2],
      ["uLut_t", 1, 4],
    ]);
    expect(refl.separate_samplers?.map((s) => [s.name, s.binding]).sort()).toEqual([
      ["uA_s", 1],
      ["uLut_s", 5],
    ]);
  });

  it("refuses what it cannot carry over instead of writing a different program", () => {
    const base = "#version 300 es\nprecision highp float;\nout vec4 o;\n";
    for (const bad of [
      `${base}uniform sampler2D uS[2];\nvoid main() { o = vec4(0); }`,
      `${base}uniform bool uF[2];\nvoid main() { o = vec4(0); }`,
      `${base}uniform mat4 uM;\nvoid main() { o = vec4(0); }`,
      `${base}uniform float a, b;\nvoid main() { o = vec4(a); }`,
      `${base}#define X 1\nvoid main() { o = vec4(X); }`,
    ])
      expect(() => toGlsl450(bad), bad).toThrow();
  });

  // Every program the viewer links goes the engine's whole way: GLSL 450 -> SPIR-V -> GLSL ES
  // 3.10 (which the ES compiler accepts), with the block's members as the layout lists them.
  it.each([...WARM_PROGRAMS])("%s converts for the engine", (name) => {
    const { frag, layout } = toGlsl450(fragmentSource(name));
    const spv = spirv(name, frag);
    const es = join(dir, `${name}.es.frag`);
    execFileSync("spirv-cross", [spv, "--es", "--version", "310", "--output", es]);
    const check = spawnSync("glslangValidator", ["-S", "frag", es], { encoding: "utf8" });
    expect(check.status, check.stdout).toBe(0);
    expect(readFileSync(es, "utf8")).toMatch(/^#version 310 es/);
    const refl = JSON.parse(execFileSync("spirv-cross", [spv, "--reflect"], { encoding: "utf8" })) as Reflection;
    const block = Object.values(refl.types).find((t) => t.name === "U");
    expect(block?.members.map((m) => m.name)).toEqual(layout.members.map((m) => m.name));
    expect(block?.members.map((m) => m.array?.[0] ?? null)).toEqual(layout.members.map((m) => m.count));
    expect(layout.members.at(-1)?.name).toBe("uHvFlip");
    const fetched = new Set(layout.textures.filter((t) => t.fetch).map((t) => t.name));
    for (const s of refl.separate_samplers ?? []) expect(fetched.has(s.name.replace(/_s$/, ""))).toBe(false);
  });
});

describe("scripts/native-shaders/gen.sh", () => {
  // The engine recognises a program by its GLSL ES text, so the folder and the embedded list
  // must carry the page's texts byte for byte.
  it("writes every program's three files and an embeddable list that reads back unchanged", () => {
    const out = join(dir, "gen");
    execFileSync("bash", [new URL("../../../../../scripts/native-shaders/gen.sh", import.meta.url).pathname, out]);
    const names = [...WARM_PROGRAMS].sort();
    for (const name of names) {
      expect(readFileSync(join(out, `${name}.glsl`), "utf8")).toBe(fragmentSource(name));
      const want = toGlsl450(fragmentSource(name));
      expect(readFileSync(join(out, `${name}.frag`), "utf8")).toBe(want.frag);
      expect(JSON.parse(readFileSync(join(out, `${name}.layout.json`), "utf8"))).toEqual(want.layout);
    }
    const cpp = join(dir, "inc.cpp");
    writeFileSync(
      cpp,
      `#include <cstdio>
struct S { const char *name, *es, *frag, *layout; };
static const S all[] = {
#include "${join(out, "shaders.inc")}"
};
int main() { for (const S& s : all) std::printf("%s%c%s%c%s%c%s%c", s.name, 0, s.es, 0, s.frag, 0, s.layout, 0); }
`,
    );
    execFileSync("g++", ["-std=c++20", "-o", join(dir, "inc"), cpp]);
    const parts = execFileSync(join(dir, "inc"), [], { encoding: "utf8", maxBuffer: 1 << 26 }).split("\0").slice(0, -1);
    expect(parts.length).toBe(4 * names.length);
    names.forEach((name, i) => {
      expect(parts[4 * i]).toBe(name);
      expect(parts[4 * i + 1]).toBe(fragmentSource(name));
      expect(parts[4 * i + 2]).toBe(readFileSync(join(out, `${name}.frag`), "utf8"));
    });
  });
});
