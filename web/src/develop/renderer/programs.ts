// The GLSL programs, assembled from the operator list.
//
//   pre     camera RGB -> linear Rec. 2020 working texture, at source resolution (camera stage).
//   blur    the smooth log-luminance mask (a camera-stage reduction of the source, then two
//           Gaussian passes).
//   main    the template of the per-output-pixel chain: geometry sampling, tone stage, colour
//           stage, output transform. Its derived programs:
//     cache   geometry + tone stage (with the local stage) from the working texture into a float
//             texture at view resolution;
//     cached  colour stage + output from that texture into the canvas (late sliders redraw only this);
//     light   the whole chain in one pass without the local stage, the camera stage included and
//             computed from the source in 32-bit float, for exports, probes and histograms
//             while no local operator exists;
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

/**
 * The source with the camera stage applied, read in 32-bit float: each of the four neighbours of
 * a bilinear sample goes through the camera stage before they are mixed, which is what sampling
 * the working texture does, without its half-float rounding.
 */
const SOURCE_GLSL = `
uniform sampler2D uCam;  // the source: camera RGB, RGB16F, nearest
vec3 camTexel(ivec2 t, ivec2 size) { return cameraStep(texelFetch(uCam, clamp(t, ivec2(0), size - 1), 0).rgb); }
vec3 sourceAt(vec2 uv) {
  ivec2 size = textureSize(uCam, 0);
  vec2 t = uv * vec2(size) - 0.5;
  ivec2 i = ivec2(floor(t));
  vec2 f = t - floor(t);
  vec3 a = mix(camTexel(i, size), camTexel(i + ivec2(1, 0), size), f.x);
  vec3 b = mix(camTexel(i + ivec2(0, 1), size), camTexel(i + ivec2(1, 1), size), f.x);
  return mix(a, b, f.y);
}`;

const BLUR_FS = () => {
  const cam = chunks(["camera"]);
  return `${HEADER}${COMMON_GLSL}
${cam.glsl}
${SOURCE_GLSL}
uniform sampler2D uSrc;
uniform int uMode;      // 0: reduce the source (through the camera stage) to log2 luminance; 1: Gaussian along uDir
uniform int uTaps;      // mode 0: samples per axis over one target pixel
uniform vec2 uDir;
uniform float uSigma;
uniform vec2 uTarget;
out vec4 outColor;
void main() {
  if (uMode == 0) {
    vec3 sum = vec3(0.0);
    for (int j = 0; j < 16; j++) {
      if (j >= uTaps) break;
      for (int i = 0; i < 16; i++) {
        if (i >= uTaps) break;
        vec2 o = (vec2(float(i), float(j)) + 0.5) / float(uTaps) - 0.5;
        sum += sourceAt((gl_FragCoord.xy + o) / uTarget);
      }
    }
    vec3 c = sum / float(uTaps * uTaps);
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
};

function mainFs(variant: "cache" | "cached" | "light" | "heavy"): string {
  // The viewer's cache always carries the local stage: it is drawn once per change, not per pan.
  const toneStages: Stage[] = variant === "light" ? ["tone"] : ["tone", "local"];
  const tone = variant === "cached" ? { glsl: "", apply: "" } : chunks(toneStages);
  const colour = variant === "cache" ? { glsl: "", apply: "" } : chunks(["colour"]);
  const fromSource = variant === "light" || variant === "heavy";
  const camera = fromSource ? chunks(["camera"]) : { glsl: "", apply: "" };
  // The cache samples the mip-mapped working texture; the one-pass programs sample the source
  // through the camera stage, uSamples x uSamples times over a downscaled pixel.
  const sampling = fromSource
    ? `${SOURCE_GLSL}
uniform int uSamples;
vec3 sampleWork(vec2 p) {
  if (uSamples <= 1) return sourceAt(sourceUv(p));
  vec3 sum = vec3(0.0);
  for (int j = 0; j < 4; j++) {
    if (j >= uSamples) break;
    for (int i = 0; i < 4; i++) {
      if (i >= uSamples) break;
      vec2 o = (vec2(float(i), float(j)) + 0.5) / float(uSamples) - 0.5;
      sum += sourceAt(sourceUv(p + o * uStep));
    }
  }
  return sum / float(uSamples * uSamples);
}`
    : `
vec3 sampleWork(vec2 p) { return texture(uSrc, sourceUv(p)).rgb; }`;
  const geometry = `
uniform mat3 uGeom;      // output pixel -> full-size source pixel
uniform vec2 uFull;      // full source size
uniform vec2 uOrigin;    // output position of the target's corner
uniform vec2 uStep;      // output pixels per target pixel
vec2 sourceUv(vec2 p) {
  vec3 s = uGeom * vec3(p, 1.0);
  return s.xy / s.z / uFull;
}
${camera.glsl}
${sampling}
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
  // The cache holds the area around the visible part: uCacheOrg is its corner in cache pixels.
  vec2 t = clamp(p * uCacheScale - uCacheOrg, vec2(0.5), uCacheSize - 0.5);
  vec3 c = outputOf(colourOf(texture(uSrc, t / vec2(textureSize(uSrc, 0))).rgb));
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
uniform vec2 uCacheScale; // cache pixels per output pixel
uniform vec2 uCacheOrg;   // the cache's corner in cache pixels
uniform vec2 uCacheSize;  // the part of the cache texture in use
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
      return BLUR_FS();
    default:
      return mainFs(name);
  }
}

/** The programs a renderer compiles when it warms up. */
export const WARM_PROGRAMS: readonly ProgramName[] = ["pre", "blur", "cache", "cached", OPERATORS.some((o) => o.stage === "local") ? "heavy" : "light"];
