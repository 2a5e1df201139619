// Camera RGB -> working space: white-balance multipliers, clipped-highlight handling, then the
// camera matrix into linear Rec. 2020 (or, for a Capture One profile, its table in the
// matrix's place). Runs in `pre`, at source resolution.

import { IDENTITY3, camToRec2020, mul3 } from "../colour";
import { TIN_N } from "../../../colour/profiles";
import { ROW_C1 } from "../tables";
import type { Operator } from "./types";

const TEXTURE_3D = 0x806f;

export const camera: Operator = {
  name: "camera",
  stage: "camera",
  reads: ["wb", "hlRecover", "profile"],
  glsl: `
uniform vec3 camera_mul;
uniform mat3 camera_toWork;
uniform bool camera_raw;
uniform bool camera_recover;
uniform vec3 camera_chanGain;  // a learned look's camera RGB gains after white balance
uniform bool camera_c1On;      // a Capture One table in place of the matrix
uniform highp sampler3D camera_c1;
uniform vec4 camera_c1Par;     // k, 1 / gamma, output gain, grid size
uniform mat3 camera_after;     // after the table: a learned look's white shift
// The table's input curve is row ROW_C1 of the one-dimensional tables.
float c1In(float x) {
  return clamp(tableAt(uTables, ${ROW_C1}, ${TIN_N}, pow(clamp(camera_c1Par.x * x, 0.0, 1.0), camera_c1Par.y)).r, 0.0, 1.0);
}
// With a Capture One table the texels leave the camera stage as white-balanced camera RGB and
// the table is applied once per sample, after the source's texels are mixed (\`c1After\`): one
// table lookup per sample rather than per texel keeps the programs that read the source small.
vec3 c1After(vec3 x) {
  if (!camera_c1On) return x;
  float g = camera_c1Par.w;
  vec3 u = vec3(c1In(x.r), c1In(x.g), c1In(x.b));
  return camera_after * (texture(camera_c1, (u * (g - 1.0) + 0.5) / g).rgb * camera_c1Par.z);
}
// cam: the texel with any gains applied; raw: as recorded (clipping is judged on it).
vec3 cameraStep(vec3 cam, vec3 raw) {
  vec3 m = cam * camera_mul;
  if (camera_raw) {
    // Above the sensor's clip point a channel is unknown; after the multipliers the channels
    // clip at different levels, which paints clipped whites pink. The lowest multiplier marks
    // where every channel is still known.
    float sat = min(min(camera_mul.r, camera_mul.g), camera_mul.b);
    float t = smoothstep(0.94, 0.999, max(max(raw.r, raw.g), raw.b));
    if (t > 0.0) {
      vec3 clipped = min(m, vec3(sat));
      if (camera_recover) {
        // Keep the brightness the unclipped channels still tell, with the clipped (neutral)
        // colour, so a negative exposure brings back highlight detail without a colour cast.
        float lc = max(clipped.r + clipped.g + clipped.b, 1e-6);
        clipped *= max(1.0, (m.r + m.g + m.b) / lc);
      }
      m = mix(m, clipped, t);
    }
  }
  // With a table, camera_toWork is the identity: choosing between the two results here instead
  // makes SwiftShader's compile of \`heavy\` (which inlines this step dozens of times) run for
  // minutes, long enough for the GPU watchdog to lose the context.
  return camera_toWork * (m * camera_chanGain);
}`,
  apply: "c = cameraStep(c, raw);",
  set(p, a, ctx) {
    p.v3("camera_mul", ctx.mul);
    // Every sampler gets its own unit, bound or not: one left on unit 0 beside a 2D sampler of
    // another type would make the draw fail.
    const c1 = ctx.raw ? (ctx.profile?.c1 ?? null) : null;
    // A DNG profile's forward matrix replaces the camera matrix; a learned look's white shift
    // follows it. A table takes the matrix's place (texels stay camera RGB until `c1After`).
    const toWork = ctx.profile?.matrix ?? camToRec2020(ctx.info);
    p.m3("camera_toWork", c1 ? IDENTITY3 : ctx.profile?.warm ? mul3(ctx.profile.warm, toWork) : toWork);
    p.i("camera_raw", ctx.raw ? 1 : 0);
    p.i("camera_recover", a.hlRecover ? 1 : 0);
    p.v3("camera_chanGain", ctx.profile?.chanGain ?? [1, 1, 1]);
    p.i("camera_c1On", c1 ? 1 : 0);
    p.tex("camera_c1", c1?.tex ?? null, TEXTURE_3D);
    if (c1) {
      p.v4("camera_c1Par", [c1.k, 1 / c1.gamma, c1.scale, c1.g]);
      p.m3("camera_after", ctx.profile?.warm ?? IDENTITY3);
    }
  },
};
