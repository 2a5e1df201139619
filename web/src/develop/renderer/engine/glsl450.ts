// The GLSL 4.50 form of a viewer program, for the native engine, which cannot compile GLSL ES:
// the same program with its plain uniforms in one std140 block `U` (set 0, binding 0), every
// sampler split into a texture (set 1, binding 2k) and a sampler (2k + 1, left out for a texture
// that is only fetched), constant float arrays moved into the block (their values go to the
// layout), and gl_FragCoord rebuilt from a flip vector the engine sets. Run by
// scripts/native-shaders/gen.sh at build time; the page never loads this module.

export type TextureKind = "sampler2D" | "sampler2DArray" | "sampler3D";

export interface LayoutMember {
  type: string;
  name: string;
  count: number | null;
}

export interface LayoutTexture {
  name: string;
  kind: TextureKind;
  fetch: boolean;
}

export interface Layout {
  constData: Record<string, number[]>;
  members: LayoutMember[];
  textures: LayoutTexture[];
}

export interface Glsl450 {
  frag: string;
  layout: Layout;
}

const TEXTURE_TYPE: Record<TextureKind, string> = { sampler2D: "texture2D", sampler2DArray: "texture2DArray", sampler3D: "texture3D" };
const MEMBER_TYPES = new Set(["float", "int", "bool", "vec2", "vec3", "vec4", "ivec2", "ivec3", "ivec4", "mat3"]);
// Reading a texel by its integer position or asking a size needs no filtering.
const FETCH_CALLS = new Set(["texelFetch", "texelFetchOffset", "textureSize"]);
const PRECISION = String.raw`(?:(?:highp|mediump|lowp)\s+)?`;

/** Thrown for a program the conversion does not know how to carry over; gen.sh stops on it. */
export class Glsl450Error extends Error {}

function isKind(t: string): t is TextureKind {
  return t === "sampler2D" || t === "sampler2DArray" || t === "sampler3D";
}

function stripComments(src: string): string {
  return src.replace(/\/\*[\s\S]*?\*\//g, " ").replace(/\/\/[^\n]*/g, "");
}

/** Index of the bracket that closes the one at `open`. */
function closing(text: string, open: number, o: string, c: string): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === o) depth++;
    else if (text[i] === c && --depth === 0) return i;
  }
  throw new Glsl450Error(`unbalanced ${o}${c}`);
}

interface Use {
  at: number;
  /** The function whose argument list holds the name as a whole argument, else null. */
  callee: string | null;
}

/** Every use of an identifier in text[from, to), not counting member accesses (`.name`). */
function uses(text: string, name: string, from = 0, to = text.length): Use[] {
  const out: Use[] = [];
  const re = new RegExp(String.raw`(?<![\w.])${name}(?!\w)`, "g");
  re.lastIndex = from;
  for (let m = re.exec(text); m && m.index < to; m = re.exec(text)) {
    const before = text.slice(0, m.index).trimEnd();
    const after = text.slice(m.index + name.length).trimStart();
    let callee: string | null = null;
    if ((before.endsWith("(") || before.endsWith(",")) && (after.startsWith(",") || after.startsWith(")"))) {
      let depth = 0;
      for (let i = before.length - 1; i >= 0; i--) {
        const ch = before[i];
        if (ch === ")") depth++;
        else if (ch === "(") {
          if (depth === 0) {
            callee = /(\w+)\s*$/.exec(before.slice(0, i))?.[1] ?? null;
            break;
          }
          depth--;
        }
      }
    }
    out.push({ at: m.index, callee });
  }
  return out;
}

/** Replaces the uses (sorted by position) of a name of `len` characters. */
function replaceUses(text: string, list: Use[], len: number, by: (u: Use) => string): string {
  let out = "";
  let last = 0;
  for (const u of list) {
    out += text.slice(last, u.at) + by(u);
    last = u.at + len;
  }
  return out + text.slice(last);
}

function parseNumbers(list: string, name: string): number[] {
  return list.split(",").map((s) => {
    const v = Number(s.trim().replace(/f$/i, ""));
    if (!Number.isFinite(v)) throw new Glsl450Error(`constant array ${name}: "${s.trim()}" is not a number`);
    return v;
  });
}

export function toGlsl450(es: string): Glsl450 {
  let text = stripComments(es)
    .replace(/^\s*#version[^\n]*\n/m, "")
    .replace(/^\s*precision\s+[^;]*;\s*$/gm, "");
  if (/^\s*#/m.test(text)) throw new Glsl450Error("preprocessor lines are not carried over");

  // Uniforms, in declaration order, wherever they stand at the top level.
  const members: LayoutMember[] = [];
  const textures: { name: string; kind: TextureKind }[] = [];
  const bools: string[] = [];
  const uniformRe = new RegExp(String.raw`^[ \t]*uniform\s+${PRECISION}(\w+)\s+(\w+)\s*(?:\[\s*(\d+)\s*\])?\s*;[ \t]*$`, "gm");
  text = text.replace(uniformRe, (_all, type: string, name: string, count: string | undefined) => {
    if (isKind(type)) {
      if (count !== undefined) throw new Glsl450Error(`sampler array ${name}`);
      textures.push({ name, kind: type });
    } else {
      if (!MEMBER_TYPES.has(type)) throw new Glsl450Error(`uniform ${name}: type ${type}`);
      if (type === "bool") {
        if (count !== undefined) throw new Glsl450Error(`bool array ${name}`);
        bools.push(name);
      }
      members.push({ type: type === "bool" ? "int" : type, name, count: count === undefined ? null : Number(count) });
    }
    return "";
  });
  if (/(?<!\w)uniform\s/.test(text)) throw new Glsl450Error(`a uniform declaration the conversion does not read: ${/(?<!\w)uniform\s[^;]*;?/.exec(text)?.[0]}`);

  // Constant float arrays become block members read through .x.
  const constData: Record<string, number[]> = {};
  const constRe = new RegExp(String.raw`^[ \t]*const\s+${PRECISION}float\s+(\w+)\s*\[\s*(\d+)\s*\]\s*=\s*float\s*\[\s*\d*\s*\]\s*\(([^()]*)\)\s*;[ \t]*$`, "gm");
  const constNames: string[] = [];
  text = text.replace(constRe, (_all, name: string, count: string, list: string) => {
    const values = parseNumbers(list, name);
    if (values.length !== Number(count)) throw new Glsl450Error(`constant array ${name}: ${values.length} values for ${count}`);
    constData[name] = values;
    constNames.push(name);
    members.push({ type: "float", name, count: values.length });
    return "";
  });
  for (const name of constNames) {
    let out = "";
    let last = 0;
    for (const u of uses(text, name)) {
      const open = text.indexOf("[", u.at + name.length);
      if (open < 0 || text.slice(u.at + name.length, open).trim() !== "") {
        // The whole array (an argument): rebuilt as the float array the program expects.
        const n = constData[name].length;
        out += text.slice(last, u.at) + `float[${n}](${Array.from({ length: n }, (_, i) => `${name}[${i}].x`).join(", ")})`;
        last = u.at + name.length;
        continue;
      }
      const close = closing(text, open, "[", "]");
      out += text.slice(last, close + 1) + ".x";
      last = close + 1;
    }
    text = out + text.slice(last);
  }

  // A texture is fetch-only when nothing samples it; the first texture always keeps its sampler,
  // the one fetch-only textures are combined with.
  const fetchOnly = textures.map((t, k) => {
    if (k === 0) return false;
    const list = uses(text, t.name);
    return list.length > 0 && list.every((u) => u.callee !== null && FETCH_CALLS.has(u.callee) && /\(\s*$/.test(text.slice(0, u.at)));
  });

  // Functions that take samplers take a texture and a sampler instead.
  const splitFns = new Set<string>();
  const fnRe = /(?<![\w.])(\w+)\s+(\w+)\s*\(([^()]*)\)\s*\{/g;
  for (let m = fnRe.exec(text); m; m = fnRe.exec(text)) {
    if (/\bsampler(2D|2DArray|3D)\b/.test(m[3])) splitFns.add(m[2]);
  }
  const combine = (name: string, kind: TextureKind, sampler: string) => (u: Use) =>
    u.callee !== null && splitFns.has(u.callee) ? `${name}_t, ${sampler}` : `${kind}(${name}_t, ${sampler})`;
  for (let m = fnRe.exec(text), guard = 0; m; m = fnRe.exec(text), guard++) {
    if (guard > 100000) throw new Glsl450Error("runaway function scan");
    if (!splitFns.has(m[2])) continue;
    const params: { name: string; kind: TextureKind }[] = [];
    const paramText = m[3].split(",").map((p) => {
      const pm = new RegExp(String.raw`^\s*(?:in\s+)?${PRECISION}(sampler2D|sampler2DArray|sampler3D)\s+(\w+)\s*$`).exec(p);
      if (!pm) {
        if (/\bsampler/.test(p)) throw new Glsl450Error(`function ${m![2]}: parameter "${p.trim()}"`);
        return p.trim();
      }
      params.push({ name: pm[2], kind: pm[1] as TextureKind });
      return `${TEXTURE_TYPE[pm[1] as TextureKind]} ${pm[2]}_t, sampler ${pm[2]}_s`;
    });
    const head = `${m[1]} ${m[2]}(${paramText.join(", ")}) {`;
    const open = m.index + m[0].length - 1;
    const close = closing(text, open, "{", "}");
    let body = text.slice(open + 1, close);
    for (const p of params) body = replaceUses(body, uses(body, p.name), p.name.length, combine(p.name, p.kind, `${p.name}_s`));
    text = text.slice(0, m.index) + head + body + "}" + text.slice(close + 1);
    fnRe.lastIndex = m.index + head.length + body.length + 1;
  }
  textures.forEach((t, k) => {
    const sampler = fetchOnly[k] ? `${textures[0].name}_s` : `${t.name}_s`;
    text = replaceUses(text, uses(text, t.name), t.name.length, combine(t.name, t.kind, sampler));
  });

  // std140 has no bool: the member is an int, tested where the program read the bool.
  for (const name of bools) text = replaceUses(text, uses(text, name), name.length, () => `(${name} != 0)`);

  const flip = /(?<!\w)gl_FragCoord(?!\w)/.test(text);
  if (flip) {
    text = text.replace(/(?<!\w)gl_FragCoord(?!\w)/g, "hvFC");
    const main = /\bvoid\s+main\s*\(\s*(?:void\s*)?\)\s*\{/.exec(text);
    if (!main) throw new Glsl450Error("no main");
    const at = main.index + main[0].length;
    text =
      text.slice(0, at) +
      "\n  hvFC = uHvFlip.x > 0.5 ? vec4(gl_FragCoord.x - uHvFlip.z, uHvFlip.y - (gl_FragCoord.y - uHvFlip.w), gl_FragCoord.z, gl_FragCoord.w) : gl_FragCoord;" +
      text.slice(at);
    members.push({ type: "vec4", name: "uHvFlip", count: null });
  }

  const tanh = /(?<![\w.])tanh\s*\(/.test(text);
  if (tanh) text = text.replace(/(?<![\w.])tanh(?=\s*\()/g, "hv_tanh");

  text = text
    .replace(/^[ \t]*(?:(?:smooth|flat|noperspective|centroid)\s+)*in\s+(?:(?:highp|mediump|lowp)\s+)?vec2\s+vUv\s*;/m, "layout(location = 0) in vec2 vUv;")
    .replace(/^[ \t]*out\s+(?:(?:highp|mediump|lowp)\s+)?vec4\s+(\w+)\s*;/m, "layout(location = 0) out vec4 $1;");

  const head: string[] = ["#version 450", ""];
  if (tanh)
    for (const t of ["float", "vec2", "vec3", "vec4"])
      head.push(`${t} hv_tanh(${t} x) { ${t} e = exp(-2.0 * abs(x)); return sign(x) * (1.0 - e) / (1.0 + e); }`);
  if (members.length) {
    head.push("layout(std140, set = 0, binding = 0) uniform U {");
    for (const m of members) head.push(`  ${m.name in constData ? "vec4" : m.type} ${m.name}${m.count === null ? "" : `[${m.count}]`};`);
    head.push("};");
  }
  textures.forEach((t, k) => {
    head.push(`layout(set = 1, binding = ${2 * k}) uniform ${TEXTURE_TYPE[t.kind]} ${t.name}_t;`);
    if (!fetchOnly[k]) head.push(`layout(set = 1, binding = ${2 * k + 1}) uniform sampler ${t.name}_s;`);
  });
  if (flip) head.push("vec4 hvFC;");

  const frag = [...head, "", text.replace(/\n[ \t]*\n(?:[ \t]*\n)+/g, "\n\n").trim(), ""].join("\n");
  return {
    frag,
    layout: { constData, members, textures: textures.map((t, k) => ({ name: t.name, kind: t.kind, fetch: fetchOnly[k] })) },
  };
}
