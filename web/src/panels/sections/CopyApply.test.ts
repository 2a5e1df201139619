import { beforeEach, describe, expect, it } from "vitest";
import { createCameraDefaults } from "../../colour/defaults";
import type { Info } from "../../core/types";
import { COPY_GROUPS, defaultAdjust } from "../../develop/adjust";
import { MemoryStorage } from "../../store/fakeHost";
import { setKeyValueStore } from "../../store/local";
import { saveCameraDefault } from "./CopyApply";

const info = { kind: "raw", make: "Fujifilm", model: "X-T5" } as unknown as Info;

describe("the camera-default box", () => {
  let storage: MemoryStorage;
  const defaults = createCameraDefaults({ hasLook: () => false, lookCameras: () => [], learned: () => false });
  beforeEach(() => {
    storage = new MemoryStorage();
    setKeyValueStore(storage);
  });

  it("stores the chosen groups without crop, layers or retouching and counts the fields", () => {
    const adjust = { ...defaultAdjust(), exposure: 0.7 };
    const want = [...COPY_GROUPS.wb, ...COPY_GROUPS.exposure].filter((f) => (adjust as unknown as Record<string, unknown>)[f] !== undefined);
    expect(saveCameraDefault(info, adjust, ["crop", "wb", "exposure", "layers"], defaults)).toBe(`Fujifilm X-T5 기본값으로 저장했어요 (${want.length}개 항목)`);
    const saved = defaults.camDefaultFor(info)!;
    expect(Object.keys(saved).sort()).toEqual([...want].sort());
    expect(saved.exposure).toBe(0.7);
    expect(saved).not.toHaveProperty("crop");
  });

  it("stores nothing when only excluded groups are chosen", () => {
    defaults.saveCamDefault(info, { ...defaultAdjust(), exposure: 1 }, ["exposure"]);
    expect(saveCameraDefault(info, { ...defaultAdjust(), exposure: -2 }, ["crop", "layers", "retouch"], defaults)).toBe("저장할 그룹을 체크하세요 (크롭·레이어·리터치는 제외돼요)");
    expect(defaults.camDefaultFor(info)?.exposure).toBe(1);
  });
});
