// Camera RGB -> working space: white-balance multipliers, clipped-highlight handling, then the
// camera matrix into linear Rec. 2020. Runs in `pre`, at source resolution.

import { camToRec2020, mul3 } from "../colour";
import type { Operator } from "./types";

export const camera: Operator = {
  name: "camera",
  stage: "camera",
  reads: ["wb", "hlRecover"],
  glsl: `
uniform vec3 camera_mul;
uniform mat3 camera_toWork;
uniform bool camera_raw;
uniform bool camera_recover;
uniform vec3 camera_chanGain;  // a learned look's camera RGB gains after white balance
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
  return camera_toWork * (m * camera_chanGain);
}`,
  apply: "c = cameraStep(c, raw);",
  set(p, a, ctx) {
    p.v3("camera_mul", ctx.mul);
    // A DNG profile's forward matrix replaces the camera matrix; a learned look's white shift follows it.
    const toWork = ctx.profile?.matrix ?? camToRec2020(ctx.info);
    p.m3("camera_toWork", ctx.profile?.warm ? mul3(ctx.profile.warm, toWork) : toWork);
    p.i("camera_raw", ctx.raw ? 1 : 0);
    p.i("camera_recover", a.hlRecover ? 1 : 0);
    p.v3("camera_chanGain", ctx.profile?.chanGain ?? [1, 1, 1]);
  },
};
