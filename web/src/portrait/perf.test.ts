import { describe, expect, it } from "vitest";
import { emptyWindow, percentile, perfLine } from "./perf";

describe("performance monitor lines", () => {
  it("takes percentiles at min(n - 1, floor(n p)) of the sorted list", () => {
    expect(percentile([], 0.5)).toBe(0);
    expect(percentile([30, 10, 20.4], 0.5)).toBe(20);
    expect(percentile([30, 10, 20], 0.9)).toBe(30);
    expect(percentile([1, 2, 3, 4], 1)).toBe(4);
  });

  it("writes a line only for a window worth one, with the parts it holds", () => {
    const quiet = { ...emptyWindow(), frames: [16, 17, 16] };
    expect(perfLine("develop", quiet, false)).toBeNull();
    expect(perfLine("develop", quiet, true)).toBe("perf develop frames n3 p50 16 p90 17 max 17 over33 0 | stalls>50 n0 max 0");
    const busy = {
      ...emptyWindow(),
      frames: [16, 40, 60],
      stalls: [70],
      upload: 2_500_000,
      skinMaps: 1,
      pieces: 25,
      preview: [3, 5],
      full: [12],
      steps: new Map([["draw", [2, 4, 9]], ["useLiquify", [1.5]]]),
    };
    expect(perfLine("portrait", busy, false)).toBe(
      "perf portrait frames n3 p50 40 p90 60 max 60 over33 2 | stalls>50 n1 max 70 | liquify preview n2 p50 5 max 5 full n1 p50 12 max 12 | skin maps 1 | liquify pieces 25 | upload 2.5 MB | draw n3 p50 4 max 9; useLiquify n1 p50 2 max 2",
    );
    // Small uploads are left out.
    expect(perfLine("portrait", { ...busy, upload: 90_000 }, false)).not.toContain("upload");
  });
});
