import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useStore } from "../store";
import { newRecipe, serverRecipes } from "../store/recipes";
import { useDeliver } from "./client";
import { newLink, useSessionGallery } from "./links";
import { processImages, type ProcessHost } from "./process";

const geo = { geo: [1, 0, 0, 0, 1, 0, 0, 0, 1], outW: 10, outH: 10, W: 10, H: 10 };

function host(edge: number) {
  const queued: { gid: string; addresses: string[]; format: string; ready: string[] }[] = [];
  const h: ProcessHost = {
    exportImages: async (addresses, opts) => {
      const enabled = useStore.getState().recipes.filter((r) => r.enabled);
      for (const [i, a] of addresses.entries()) {
        await opts?.onImage?.(a, enabled.map((r) => ({ path: `/out/${r.id}/${i}.jpg`, width: r.longEdge ? Math.min(edge, r.longEdge) : edge, height: 100, geo })), i);
      }
      return [];
    },
    enqueue: async (gid, addresses, format, ready) => {
      queued.push({ gid, addresses: [...addresses], format, ready: [...(ready?.values() ?? [])].map((f) => f.path) });
      return addresses.length;
    },
  };
  return { h, queued };
}

describe("Process with a linked session", () => {
  beforeEach(() => {
    useStore.setState({ session: { root: "/s/A", name: "A" }, say: (t: string) => useStore.setState({ status: t }) } as never);
    useSessionGallery.setState({ root: "/s/A", link: newLink("g1", "me", "Kim") });
  });
  afterEach(() => {
    useSessionGallery.setState({ root: null, link: null });
    useDeliver.setState({ chained: false });
  });

  it.each([
    [1000, "jpeg1000"],
    [2048, "jpeg"],
  ])("queues the cloud recipe's %i px files as %s, with the files as they are", async (edge, format) => {
    const cloud = newRecipe("cloud", { id: "c1", longEdge: edge, upload: true });
    useStore.setState({ recipes: [newRecipe("local", { id: "l1", longEdge: 0 }), cloud] });
    const t = host(4000);
    await processImages(["/s/A/Capture/a.jpg", "/s/A/Capture/b.jpg"], t.h);
    expect(t.queued).toEqual([{ gid: "g1", addresses: ["/s/A/Capture/a.jpg", "/s/A/Capture/b.jpg"], format, ready: ["/out/c1/0.jpg", "/out/c1/1.jpg"] }]);
    expect(useStore.getState().status).toBe('현상 끝 · "Kim" 갤러리 업로드 대기 2장');
    expect(useDeliver.getState().chained).toBe(true);
  });

  it("queues only raw originals for the raw recipe, and says so when nothing was to be sent", async () => {
    useStore.setState({ recipes: serverRecipes().map((r) => ({ ...r, enabled: r.id === "srv-raw" })) });
    const t = host(4000);
    await processImages(["/s/A/a.CR3", "/s/A/a.CR3#v2", "/s/A/b.jpg"], t.h);
    expect(t.queued).toEqual([{ gid: "g1", addresses: ["/s/A/a.CR3"], format: "raw", ready: [] }]);
    const u = host(4000);
    await processImages(["/s/A/b.jpg"], u.h);
    expect(u.queued).toEqual([]);
    expect(useStore.getState().status).toBe("현상 끝 · 서버 업로드 레시피에서 올릴 파일이 없었어요");
    expect(useDeliver.getState().chained).toBe(false);
  });

  it("only develops when the open session has no gallery", async () => {
    useSessionGallery.setState({ root: "/other", link: newLink("g1", "me", "Kim") });
    useStore.setState({ recipes: [newRecipe("cloud", { longEdge: 1000, upload: true })] });
    const t = host(4000);
    let opts: unknown = "unset";
    t.h.exportImages = async (_a, o) => {
      opts = o;
      return [];
    };
    await processImages(["/s/A/a.jpg"], t.h);
    expect(opts).toBeUndefined();
    expect(t.queued).toEqual([]);
  });
});
