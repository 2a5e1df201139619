// The GLSL programs, assembled from the operator list.
//
//   pre     camera RGB -> linear Rec. 2020 working texture, at source resolution (camera stage).
//   blur    the smooth log-luminance mask of the working texture (reduce, then two Gaussian passes).
//   main    the template of the per-output-pixel chain: geometry sampling, tone stage, colour
//           stage, output transform. Its derived programs:
//     cache   geometry + tone stage (with the local stage) into a float texture at view resolution;
//     cached  colour stage + output from that texture into the canvas (late sliders redraw only this);
//     light   the whole chain in one pass without the local stage, for probes, histograms and
//             `renderPixels` while no local operator exists;
//     heavy   `light` with the local stage compiled in; used for those renders once one does.

import { OPERATORS, type Stage } from "./ops";
import { COMMON_GLSL } from "./ops/common";

export type ProgramName = "pre" | "blur" | "cache" | "cached" | "light" | "heavy";

const HEADER = `#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp sampler3D;
`;

function chunks(stages: Stage[]): { glsl: string; apply: string } {
  const ops = OPERATORS.filter((o) => stages.includes(o.stage));
  return { glsl: ops.map((o) => o.glsl).join("\n"), apply: ops.map((o) => "  " + o.apply).join("\n") };
}

const PRE_FS = () => {
  const cam = chunks(["camera"]);
  return `${HEADER}${COMMON_GLSL}
${cam.glsl}
uniform sampler2D uSrc;
out vec4 outColor;
void main() {
  vec3 c = texelFetch(uSrc, ivec2(gl_FragCoord.xy), 0).rgb;
${cam.apply}
  outColor = vec4(c, 1.0);
}`;
};

const BLUR_FS = `${HEADER}${COMMON_GLSL}
uniform sampler2D uSrc;
uniform int uMode;      // 0: reduce the working texture to log2 luminance; 1: Gaussian along uDir
uniform float uLod;
uniform vec2 uDir;
uniform float uSigma;
uniform vec2 uTarget;
out vec4 outColor;
void main() {
  if (uMode == 0) {
    vec2 uv = gl_FragCoord.xy / uTarget;
    vec3 c = textureLod(uSrc, uv, uLod).rgb;
    outColor = vec4(log2(max(luma(c), 1e-5)), 0.0, 0.0, 1.0);
    return;
  }
  vec2 px = 1.0 / vec2(textureSize(uSrc, 0));
  vec2 uv = gl_FragCoord.xy * px;
  int r = int(ceil(uSigma * 3.0));
  float sum = 0.0;
  float wsum = 0.0;
  for (int k = -48; k <= 48; k++) {
    if (k < -r || k > r) continue;
    float w = exp(-0.5 * float(k * k) / (uSigma * uSigma));
    sum += w * texture(uSrc, uv + uDir * px * float(k)).r;
    wsum += w;
  }
  outColor = vec4(sum / wsum, 0.0, 0.0, 1.0);
}`;

function mainFs(variant: "cache" | "cached" | "light" | "heavy"): string {
  // The viewer's cache always carries the local stage: it is drawn once per change, not per pan.
  const toneStages: Stage[] = variant === "light" ? ["tone"] : ["tone", "local"];
  const tone = variant === "cached" ? { glsl: "", apply: "" } : chunks(toneStages);
  const colour = variant === "cache" ? { glsl: "", apply: "" } : chunks(["colour"]);
  const geometry = `
uniform mat3 uGeom;      // output pixel -> full-size source pixel
uniform vec2 uFull;      // full source size
uniform vec2 uOrigin;    // output position of the target's corner
uniform vec2 uStep;      // output pixels per target pixel
uniform bool uSuper;     // 2 x 2 samples per target pixel, for downscaled renders
vec2 sourceUv(vec2 p) {
  vec3 s = uGeom * vec3(p, 1.0);
  return s.xy / s.z / uFull;
}
vec3 sampleWork(vec2 p) {
  if (!uSuper) return texture(uSrc, sourceUv(p)).rgb;
  vec2 d = 0.25 * uStep;
  return 0.25 * (texture(uSrc, sourceUv(p + vec2(-d.x, -d.y)), -1.0).rgb + texture(uSrc, sourceUv(p + vec2(d.x, -d.y)), -1.0).rgb
    + texture(uSrc, sourceUv(p + vec2(-d.x, d.y)), -1.0).rgb + texture(uSrc, sourceUv(p + vec2(d.x, d.y)), -1.0).rgb);
}
vec3 toneAt(vec2 p) {
  vec2 uv = sourceUv(p);
  vec3 c = sampleWork(p);
${tone.apply}
  return c;
}`;
  const output = `
uniform mat3 uOutM;      // linear Rec. 2020 -> linear output primaries
uniform bool uOutAdobe;  // pure 563/256 power instead of the sRGB curve
vec3 colourOf(vec3 enc) {
  vec3 c = srgbDec(enc);
${colour.apply}
  return c;
}
vec3 outputOf(vec3 c) {
  vec3 o = clamp(uOutM * c, 0.0, 1.0);
  return uOutAdobe ? pow(o, vec3(256.0 / 563.0)) : srgbEnc(o);
}`;
  const body: Record<typeof variant, string> = {
    cache: `  outColor = vec4(toneAt(uOrigin + gl_FragCoord.xy * uStep), 1.0);`,
    light: `  outColor = vec4(outputOf(colourOf(toneAt(uOrigin + gl_FragCoord.xy * uStep))), 1.0);`,
    heavy: `  outColor = vec4(outputOf(colourOf(toneAt(uOrigin + gl_FragCoord.xy * uStep))), 1.0);`,
    cached: `
  vec2 q = vec2(gl_FragCoord.x, uCanvasH - gl_FragCoord.y);
  vec2 p = (q - uViewOff) / uViewScale;
  if (p.x < 0.0 || p.y < 0.0 || p.x > uOutSize.x || p.y > uOutSize.y) { outColor = uBg; return; }
  vec3 c = outputOf(colourOf(texture(uSrc, p / uOutSize).rgb));
  if (uClipWarn) {
    if (max(max(c.r, c.g), c.b) >= 0.999) c = vec3(1.0, 0.1, 0.1);
    else if (min(min(c.r, c.g), c.b) <= 0.001) c = vec3(0.1, 0.3, 1.0);
  }
  outColor = vec4(c, 1.0);`,
  };
  return `${HEADER}${COMMON_GLSL}
${tone.glsl}
${colour.glsl}
uniform sampler2D uSrc;
uniform float uCanvasH;
uniform vec2 uViewOff;
uniform float uViewScale;
uniform vec2 uOutSize;
uniform vec4 uBg;
uniform bool uClipWarn;
${variant === "cached" ? "" : geometry}
${output}
out vec4 outColor;
void main() {
${body[variant]}
}`;
}

/** Fragment source of a program. */
export function fragmentSource(name: ProgramName): string {
  switch (name) {
    case "pre":
      return PRE_FS();
    case "blur":
      return BLUR_FS;
    default:
      return mainFs(name);
  }
}

/** The programs a renderer compiles when it warms up. */
export const WARM_PROGRAMS: readonly ProgramName[] = ["pre", "blur", "cache", "cached", OPERATORS.some((o) => o.stage === "local") ? "heavy" : "light"];
