import { describe, expect, it } from "vitest";
import { useStore } from "../store";
import { freshRecord } from "../store/record";
import { beginGesture, endGesture, gestureLive, liveEdit } from "./edit";

describe("a gesture", () => {
  it("belongs to the photo it began on: a change of photo stops it without writing into the new one", async () => {
    useStore.setState({ images: [], current: "/p/a.jpg", selected: ["/p/a.jpg"], sidecars: { "/p/a.jpg": freshRecord(), "/p/b.jpg": freshRecord() }, infos: {}, lenses: { "/p/a.jpg": null, "/p/b.jpg": null } });
    await useStore.getState().setCurrent("/p/a.jpg");
    beginGesture();
    liveEdit((a) => void (a.exposure = 0.5));
    expect(gestureLive()).toBe(true);
    await useStore.getState().setCurrent("/p/b.jpg");
    liveEdit((a) => void (a.exposure = 0.9));
    expect(gestureLive()).toBe(false);
    endGesture();
    const s = useStore.getState();
    expect(s.sidecars["/p/a.jpg"].adjust.exposure).toBe(0.5);
    expect(s.sidecars["/p/b.jpg"].adjust.exposure).toBe(0);
    // The first photo's change has its own undo step.
    await useStore.getState().setCurrent("/p/a.jpg");
    useStore.getState().undo();
    expect(useStore.getState().sidecars["/p/a.jpg"].adjust.exposure).toBe(0);
  });
});
