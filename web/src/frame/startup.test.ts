import { describe, expect, it, vi } from "vitest";
import { runStartup, type PerfModule, type StartupDeps } from "./startup";

function deps(reply: object) {
  const perf: PerfModule = {
    startPerfMon: vi.fn(),
    perfScenario: vi.fn(async () => undefined),
    skinCheck: vi.fn(async () => undefined),
    gateRender: vi.fn(async () => undefined),
  };
  const load = vi.fn(async () => perf);
  const d: StartupDeps = {
    startup: async () => reply,
    loadPresets: async () => undefined,
    loadRecipes: async () => undefined,
    openFolder: async () => undefined,
    afterOpen: async () => undefined,
    report: vi.fn(),
    selftest: vi.fn(async () => undefined),
    perf: load,
  };
  return { d, perf, load };
}

describe("start-up of a performance run", () => {
  it("starts the monitor and runs the scenario its name asks for", async () => {
    const cases: { reply: object; monitor: string | null; call: [keyof PerfModule, unknown] | null }[] = [
      { reply: { perf: true, open: "/photos", perfScenario: "cold" }, monitor: "/photos", call: ["perfScenario", true] },
      { reply: { perf: true, perfScenario: "warm" }, monitor: "", call: ["perfScenario", false] },
      { reply: { perf: true, perfScenario: "skin:/tmp/skin out" }, monitor: "", call: ["skinCheck", "/tmp/skin out"] },
      { reply: { perf: true, perfScenario: "gate:/tmp/gate" }, monitor: "", call: ["gateRender", "/tmp/gate"] },
      { reply: { perf: true }, monitor: "", call: null },
      // A self-test runs neither; nor does a run that is no performance run.
      { reply: { perf: true, selftest: "/tmp/st", perfScenario: "cold" }, monitor: null, call: null },
      { reply: { perfScenario: "cold" }, monitor: null, call: null },
    ];
    for (const c of cases) {
      const { d, perf, load } = deps(c.reply);
      await runStartup(d);
      await vi.waitFor(() => expect(load.mock.calls.length > 0).toBe(c.monitor !== null));
      await Promise.resolve();
      await Promise.resolve();
      const calls = (["perfScenario", "skinCheck", "gateRender"] as const).flatMap((k) => (perf[k] as ReturnType<typeof vi.fn>).mock.calls.map((a) => [k, a[0]]));
      expect({ c: c.reply, monitor: (perf.startPerfMon as ReturnType<typeof vi.fn>).mock.calls.map((a) => a[0]), calls }).toEqual({
        c: c.reply,
        monitor: c.monitor === null ? [] : [c.monitor],
        calls: c.call ? [c.call] : [],
      });
    }
  });
});
