// Local adjustment layers, in scene-linear light among the tone operators (after the global
// local-contrast operators, before the tone model): each enabled layer runs its own block on
// the picture as it stands and is blended in by its mask x opacity, in record order. The mask
// shape comes from the rasterised mask array (`masks.ts`, source space); the fade line, the
// luminance and colour ranges and the inversion are applied here per pixel.
//
// Each layer is one row of a float table (LAYER_TEXELS RGBA texels, `layerRows`), so 16 layers
// cost no uniform space; its curves are one row of a second table.

import { MAX_LAYERS, type Adjust, type Layer } from "../../adjust";
import { CURVE_TABLE, bakeCurves, curvesIdentity } from "./curves";
import { okHue } from "./hue";
import { bandHues, rangeParams } from "./colorEditor";
import { wheel } from "./colorBalance";
import { levelsParams } from "./levels";
import type { Operator } from "./types";
import { ROW_LAYERS } from "../tables";

export const LAYER_TEXELS = 26;
const TEXTURE_2D_ARRAY = 0x8c1a;

const deg = (v: number) => (v * Math.PI) / 180;
const num = (v: unknown, d = 0) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const unit = (v: unknown, d: number) => Math.min(1, Math.max(0, num(v, d)));

/**
 * The per-channel gains of a layer's Warmth (`temp`) and Tint (-200..200): log2 red minus
 * blue moves by 0.007 per Warmth step and green by 0.0035 per Tint step, the scale the layer
 * white-balance picker solves against (`layerWbStep`).
 */
export function layerWbGains(temp: number, tint: number): [number, number, number] {
  const t = num(temp);
  const n = num(tint);
  return [2 ** (0.0035 * t), 2 ** (0.0035 * n), 2 ** (-0.0035 * t)];
}

const levelsIdentity = (l: { inB: number; inW: number; gamma: number; outB: number; outW: number }) => l.inB === 0 && l.inW === 1 && l.gamma === 1 && l.outB === 0 && l.outW === 1;

/** The layers the renderer draws: at most MAX_LAYERS, in record order (disabled ones included, as they keep their index). */
export const drawnLayers = (layers: readonly Layer[] | undefined): Layer[] => (Array.isArray(layers) ? layers.slice(0, MAX_LAYERS) : []);

export type LayerDetailField = "sharpen" | "noise" | "moire";
const DETAIL_FIELDS: readonly LayerDetailField[] = ["sharpen", "noise", "moire"];

/** Whether a drawn layer (enabled, visible) changes a neighbourhood operator: any of `fields`, all three by default. */
export function layersChangeDetail(a: Pick<Adjust, "layers">, fields: readonly LayerDetailField[] = DETAIL_FIELDS): boolean {
  return drawnLayers(a.layers).some((l) => l.enabled && unit(l.opacity, 1) > 0 && fields.some((f) => num(l.adj?.[f]) !== 0));
}

/**
 * A layer's detail amounts in the neighbourhood passes' units: sharpening (-100..200) as the
 * global amount's gain (1.2 per 100), noise reduction (-100..100) and moiré (0..100) as
 * shares added to the global luminance and colour strengths and to the moiré amount.
 */
export function layerDetailOf(l: Layer): [number, number, number] {
  const a = l.adj;
  return [(Math.min(200, Math.max(-100, num(a.sharpen))) / 100) * 1.2, Math.min(100, Math.max(-100, num(a.noise))) / 100, unit(num(a.moire) / 100, 0)];
}

/**
 * The parameter table: one row of LAYER_TEXELS RGBA texels per layer.
 *   0 gains (exposure x warmth/tint), opacity (0 for a disabled layer)
 *   1 contrast, brightness, highlights, shadows (stops)
 *   2 saturation factor, hue turn (radians), clarity, structure
 *   3 dehaze, curves on, levels on, invert
 *   4 levels inB, inW, 1/gamma, outB;  5 outW, fade line on, exposure (EV), colour bands on
 *   6 fade line a, b (fractions of the source)
 *   7 luminance range on, low, high, falloff;  8 its radius (0..1), colour range on, hue, half width
 *   9 colour smoothness, invert, satLo, satHi; 10 lumLo, lumHi, colour edit hue, half width
 *  11 colour edit smoothness (0 = off), dHue, dSat, dLum
 *  12..19 the eight colour bands' hue, sat, lum
 *  20..23 the balance wheels (master, shadows, mids, highs: Oklab a, b push, lightness), 20.w on
 *  24 sharpening gain, noise-reduction share, moiré share (`layerDetailOf`), skin uniformity on
 *  25 skin uniformity of hue, saturation, lightness (0..1)
 */
export function layerRows(layers: readonly Layer[]): Float32Array {
  const out = new Float32Array(Math.max(1, layers.length) * LAYER_TEXELS * 4);
  layers.forEach((l, i) => {
    const a = l.adj;
    const m = l.mask;
    const g = layerWbGains(a.temp, a.tint);
    const e = 2 ** num(a.exposure);
    const lv = levelsParams(a.levels);
    const lim = m.limit && m.limit.enabled !== false && m.limit.a && m.limit.b ? m.limit : null;
    const luma = m.luma ?? { enabled: false, low: 0, high: 1, feather: 0.1 };
    const col = m.color ?? { enabled: false, hue: 25, width: 25, smooth: 0.5 };
    const ce = a.colorEdit;
    const b = a.balance;
    const wheels = [wheel(b?.master), wheel(b?.shadows), wheel(b?.mids), wheel(b?.highs)].flat();
    const bands = Array.from({ length: 8 }, (_, k) => a.hsl?.[k]).flatMap((b) => [num(b?.hue), num(b?.sat), num(b?.lum)]);
    const uni = [unit(num(a.skinUni?.hue) / 100, 0), unit(num(a.skinUni?.sat) / 100, 0), unit(num(a.skinUni?.lum) / 100, 0)];
    const row = [
      g[0] * e, g[1] * e, g[2] * e, l.enabled ? unit(l.opacity, 1) : 0,
      (num(a.contrast) / 100) * 0.5, num(a.brightness) / 100, (num(a.highlights) / 100) * 1.5, (num(a.shadows) / 100) * 1.5,
      1 + num(a.saturation) / 100, deg(num(a.hue)), (num(a.clarity) / 100) * 0.8, (num(a.structure) / 100) * 0.9,
      Math.min(1, Math.max(-1, num(a.dehaze) / 100)), curvesIdentity(a.curves) ? 0 : 1, levelsIdentity(a.levels) ? 0 : 1, m.invert ? 1 : 0,
      lv[0], lv[1], lv[2], lv[3],
      lv[4], lim ? 1 : 0, num(a.exposure), bands.some((v) => v !== 0) ? 1 : 0,
      lim ? num(lim.a.x, 0.5) : 0, lim ? num(lim.a.y, 0.35) : 0, lim ? num(lim.b.x, 0.5) : 0, lim ? num(lim.b.y, 0.65) : 1,
      luma.enabled ? 1 : 0, unit(luma.low, 0), unit(luma.high, 1), Math.max(1e-3, unit(luma.feather, 0.1)),
      unit(num(luma.radius) / 100, 0), col.enabled ? 1 : 0, okHue(num(col.hue, 25)), deg(Math.max(1, num(col.width, 25))) / 2,
      unit(col.smooth, 0.5), col.invert ? 1 : 0, unit(col.satLo, 0), unit(col.satHi, 1),
      unit(col.lumLo, 0), unit(col.lumHi, 1), okHue(num(ce?.hue, 25)), deg(Math.max(1, num(ce?.width, 25))) / 2,
      ce?.enabled ? Math.max(1e-3, unit(ce.smooth, 0.5)) : 0, num(ce?.dHue), num(ce?.dSat), num(ce?.dLum),
      ...Array.from({ length: 8 }, (_, k) => [bands[k * 3], bands[k * 3 + 1], bands[k * 3 + 2], 0]).flat(),
      ...wheels.slice(0, 3), wheels.some((v) => v !== 0) ? 1 : 0, ...wheels.slice(4),
      ...layerDetailOf(l), uni.some((v) => v > 0) ? 1 : 0,
      ...uni, 0,
    ];
    out.set(row, i * LAYER_TEXELS * 4);
  });
  return out;
}

/** The layers' curves, one CURVE_TABLE row each (identity rows where a layer has none). */
export function layerCurveRows(layers: readonly Layer[]): Float32Array {
  const out = new Float32Array(Math.max(1, layers.length) * CURVE_TABLE * 4);
  layers.forEach((l, i) => {
    if (!curvesIdentity(l.adj.curves)) out.set(bakeCurves(l.adj.curves), i * CURVE_TABLE * 4);
  });
  return out;
}

export const layers: Operator = {
  name: "layers",
  stage: "local",
  reads: ["layers", "skin"],
  glsl: `
uniform int layers_n;
uniform int layers_show;           // the layer whose mask goes to the output's alpha, -1 none
uniform highp sampler2DArray layers_mask;
uniform float layers_skinHue;      // the record's skin range (the colour tab's Skin Tone), OkLCh
uniform vec4 layers_skinShape;
float layersShown = 0.0;
// The layers' detail amounts here, summed by mask x opacity (sharpening, noise, moiré): the
// neighbourhood passes read them from a second run of the tone pass.
vec3 layersDetail = vec3(0.0);
const float LAYER_BAND_HUES[8] = float[8](${bandHues("oklab").map((v) => v.toFixed(6)).join(", ")});
// Layer i's parameters: row ROW_LAYERS + layers_n + i of the tables; its curves row ROW_LAYERS + i.
vec4 lp(int i, int k) { return texelFetch(uTables, ivec2(k, ${ROW_LAYERS} + layers_n + i), 0); }
float layerLevel(float x, vec4 l4, float outW) {
  float y = max(0.0, (x - l4.x) / (l4.y - l4.x));
  return l4.w + (outW - l4.w) * pow(y, l4.z);
}
// The mask of layer i at source position uv for the colour c as it stands.
float layerMask(int i, vec3 c, vec3 c0, vec2 uv) {
  float m = texture(layers_mask, vec3(uv, float(i))).r;
  if (lp(i, 3).w > 0.5) m = 1.0 - m;
  vec4 p5 = lp(i, 5);
  if (p5.y > 0.5) {
    // The fade line: unchanged on a's side, gone past b.
    vec4 ab = lp(i, 6);
    vec2 a = ab.xy * uFull;
    vec2 d = ab.zw * uFull - a;
    float t = dot(uv * uFull - a, d) / max(dot(d, d), 1e-6);
    m *= 1.0 - smoothstep(0.0, 1.0, t);
  }
  vec4 p7 = lp(i, 7);
  vec4 p8 = lp(i, 8);
  if (p7.x > 0.5 || p8.y > 0.5) {
    float own = luma(c);
    float y = own;
    if (p8.x > 0.0) {
      // A smoothed luminance: the coarse edge-aware base, in proportion to the radius.
      float I = log2(max(luma(c0), 1e-6));
      vec4 ab = bilinUv(uCoarse, uv);
      y = mix(own, own * exp2(ab.x * I + ab.y - I), p8.x);
    }
    float L = srgbEnc1(clamp(y, 0.0, 1.0));
    if (p7.x > 0.5) m *= smoothstep(p7.y - p7.w, p7.y, L) * (1.0 - smoothstep(p7.z, p7.z + p7.w, L));
    if (p8.y > 0.5) {
      vec3 lch = toOklch(max(c, vec3(0.0)));
      vec4 p9 = lp(i, 9);
      vec4 p10 = lp(i, 10);
      m *= hueRangeWeight(lch.z, clamp(lch.y / 0.25, 0.0, 1.0), L, p8.z, vec4(p8.w, p9.x, p9.y, 0.0), vec4(p9.zw, p10.xy));
    }
  }
  return clamp(m, 0.0, 1.0);
}
float layerSkinWeight(vec3 lch) {
  return hueRangeWeight(lch.z, clamp(lch.y / 0.25, 0.0, 1.0), lch.x, layers_skinHue, layers_skinShape, vec4(0.0, 1.0, 0.0, 1.0));
}
// Skin uniformity: where the pixel and its neighbourhood (the smooth source-space mask, both
// before any tone operator) are skin, hue, relative chroma and brightness move towards the
// neighbourhood's by the amounts. Only gentle differences are blotches: a larger one (an eye,
// the lips, a brow) is the face's own and fades out of the evening, so the face keeps its shape.
vec3 layerSkinEven(vec3 c, vec3 c0, vec2 uv, vec3 amt) {
  vec4 b = texture(uMaskBlur, uv);
  vec3 own = toOklch(max(c0, vec3(0.0)));
  vec3 near = toOklch(max(b.gba, vec3(0.0)));
  float w = layerSkinWeight(own) * layerSkinWeight(near);
  if (w <= 0.0) return c;
  vec3 lch = toOklch(max(c, vec3(0.0)));
  float dh = mod(near.z - own.z + 3.0 * PI, 2.0 * PI) - PI;
  lch.z += amt.x * w * (1.0 - smoothstep(0.25, 0.5, abs(dh))) * dh;
  float r0 = own.y / max(own.x, 1e-4);
  float rn = near.y / max(near.x, 1e-4);
  float dr = abs(log2(max(rn, 1e-5) / max(r0, 1e-5)));
  float r = mix(r0, rn, amt.y * w * (1.0 - smoothstep(0.4, 0.8, dr)));
  lch.y *= r0 > 1e-5 ? r / r0 : 1.0;
  c = fromOklch(lch);
  float dI = log2(max(luma(c0), 1e-5)) - b.r;
  return c * exp2(-amt.z * w * (1.0 - smoothstep(0.35, 0.7, abs(dI))) * dI);
}
vec3 layerAdjust(int i, vec3 c, vec3 c0, vec2 uv) {
  vec4 p0 = lp(i, 0);
  vec4 p1 = lp(i, 1);
  vec4 p2 = lp(i, 2);
  vec4 p3 = lp(i, 3);
  vec4 p5 = lp(i, 5);
  c = dehazeWith(c, uv, p3.x);
  c *= p0.rgb;
  c = hsApply(c, uv, p1.z, p1.w, hs_ev + p5.z);
  float y = max(luma(c), 1e-6);
  float g = 0.0;
  // Contrast in stops about middle grey; brightness as a gamma on luminance.
  if (p1.x != 0.0) g += p1.x * log2(y / 0.18);
  if (p1.y != 0.0) g += log2(max(pow(min(y, 4.0), 1.0 / (1.0 + 0.6 * p1.y)), 1e-6) / min(y, 4.0));
  if (p2.z != 0.0 || p2.w != 0.0) {
    float I = log2(max(luma(c0), 1e-6));
    float d = 0.0;
    if (p2.z != 0.0) d += p2.z * clarityDetail(uCoarse, uv, I, 0.5);
    if (p2.w != 0.0) d += p2.w * clarityDetail(uFine, uv, I, 0.35);
    g += d * smoothstep(-9.0, -6.5, I);
  }
  c *= exp2(g);
  vec4 p11 = lp(i, 11);
  if (p2.x != 1.0 || p2.y != 0.0 || p11.x > 0.0 || p5.w > 0.5) {
    vec3 lch = toOklch(max(c, vec3(0.0)));
    lch.y *= max(p2.x, 0.0);
    lch.z += p2.y;
    if (p11.x > 0.0) {
      vec4 p10 = lp(i, 10);
      float w = hueRangeWeight(lch.z, 0.5, 0.5, p10.z, vec4(p10.w, p11.x, 0.0, 0.0), vec4(0.0, 1.0, 0.0, 1.0));
      lch.z += w * p11.y * (PI / 6.0) / 100.0;
      lch.y *= max(1.0 + w * p11.z / 100.0, 0.0);
      lch.x *= 1.0 + 0.5 * w * p11.w / 100.0 * smoothstep(0.0, 0.06, lch.y);
    }
    if (p5.w > 0.5) {
      // The colour bands, as the colour editor's (OkLCh).
      vec3 bands[8];
      for (int k = 0; k < 8; k++) bands[k] = lp(i, 12 + k).rgb;
      vec3 d = bandDelta(lch.z, LAYER_BAND_HUES, bands);
      lch.x *= 1.0 + 0.5 * d.z / 100.0 * smoothstep(0.0, 0.06, lch.y);
      lch.y *= max(1.0 + d.y / 100.0, 0.0);
      lch.z += d.x * (PI / 6.0) / 100.0;
    }
    c = fromOklch(lch);
  }
  vec4 p24 = lp(i, 24);
  if (p24.w > 0.5) c = layerSkinEven(c, c0, uv, lp(i, 25).xyz);
  vec4 w0 = lp(i, 20);
  if (w0.w > 0.5) c = balanceWith(c, vec4(w0.xyz, 0.0), lp(i, 21), lp(i, 22), lp(i, 23), vec3(0.33, 0.66, 0.14));
  if (p3.y > 0.5 || p3.z > 0.5) {
    // Levels and curves on display values, as the global ones.
    vec3 d = srgbEnc(max(c, vec3(0.0)));
    if (p3.z > 0.5) {
      vec4 l4 = lp(i, 4);
      d = vec3(layerLevel(d.r, l4, p5.x), layerLevel(d.g, l4, p5.x), layerLevel(d.b, l4, p5.x));
    }
    if (p3.y > 0.5) {
      int row = ${ROW_LAYERS} + i;
      d = vec3(tableAt(uTables, row, ${CURVE_TABLE}, d.r).r, tableAt(uTables, row, ${CURVE_TABLE}, d.g).g, tableAt(uTables, row, ${CURVE_TABLE}, d.b).b);
      float yl = luma(d);
      d += tableAt(uTables, row, ${CURVE_TABLE}, yl).a - yl;
    }
    c = srgbDec(d);
  }
  return c;
}
vec3 layersStep(vec3 c, vec3 c0, vec2 uv) {
  for (int i = 0; i < ${MAX_LAYERS}; i++) {
    if (i >= layers_n) break;
    float op = lp(i, 0).a;
    if (op <= 0.0 && i != layers_show) continue;
    float m = layerMask(i, c, c0, uv);
    if (i == layers_show) layersShown = m;
    if (m * op <= 0.0) continue;
    layersDetail += m * op * lp(i, 24).xyz;
    c = mix(c, layerAdjust(i, c, c0, uv), m * op);
  }
  return c;
}`,
  apply: "c = layersStep(c, c0, uv);",
  set(p, a, ctx) {
    const L = ctx.layers;
    const skin = rangeParams({ hue: a.skin?.hue ?? 25, width: 2 * (Number(a.skin?.range) || 25), smooth: 0.5 }, "oklab");
    p.f("layers_skinHue", skin.hue);
    p.v4("layers_skinShape", skin.shape);
    p.i("layers_n", L ? L.count : 0);
    p.i("layers_show", L ? L.show : -1);
    p.tex("layers_mask", L?.mask ?? null, TEXTURE_2D_ARRAY);
  },
};
