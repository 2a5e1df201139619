// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testRoot } from "../core/testRoot";

const fake = vi.hoisted(() => ({ tetherStart: vi.fn(async () => ({})), cameraLive: vi.fn(async () => ({})), cameraLiveFrame: vi.fn(), tetherStatus: vi.fn(async () => ({})) }));
vi.mock("../core/api", () => ({ api: fake }));

import { CameraStatusBody } from "./CameraStatus";
import { RemoteBlock, type FrameFeed } from "./RemoteBlock";
import { resetCamera, useCamera, type CameraState } from "./camera";
import { useHot } from "./hot";

const dom = testRoot();
beforeEach(() => {
  resetCamera();
  useHot.setState({ on: false, src: "" });
});

const item = (key: string, current: string) => ({ key, name: key, label: key, current, choices: [], readonly: true });

describe("camera status", () => {
  it("warns of a silent camera, a low battery and a nearly full card", async () => {
    type Case = [string, Partial<CameraState>, string[], string[]];
    const now = Date.now();
    const cases: Case[] = [
      ["answering", { model: "Nikon Z 6_2", seen: now - 2000, items: [item("batt", "80%"), item("shots", "900")] }, ["USB 연결됨 · 테더링 꺼짐"], ["응답 없음", "배터리가 얼마", "메모리 카드"]],
      ["silent for 13 s", { model: "Nikon Z 6_2", seen: now - 13000 }, ["응답 없음 — 케이블·전원 확인"], []],
      ["45 shots left, battery 20 %", { model: "Nikon Z 6_2", seen: now, items: [item("batt", "20%"), item("shots", "45")] }, ["메모리 카드 공간이 부족해요 (45컷).", "배터리가 얼마 남지 않았어요."], []],
      ["busy camera", { model: "Nikon Z 6_2", seen: now, problem: { code: "busy", msg: "다른 앱이 잡고 있어요" } }, ["카메라 사용 중 · 다른 앱을 닫아 주세요", "Nikon Z 6_2: 다른 앱이 잡고 있어요"], []],
      ["cannot tether", { model: "Nikon COOLPIX P1000", vendor: 0x04b0, canCapture: false }, ["이 기종은 카메라가 연결촬영(PC에서 셔터·설정·라이브 뷰)을 지원하지 않아요.", "근거: NX Tether / Camera Control Pro 2 지원 기종 목록"], ["방법 2"]],
    ];
    for (const [what, state, shown, hidden] of cases) {
      resetCamera();
      useCamera.setState(state);
      await dom.render(<CameraStatusBody key={what} />);
      const text = dom.host.textContent ?? "";
      for (const t of shown) expect([what, text]).toEqual([what, expect.stringContaining(t)]);
      for (const t of hidden) expect([what, text.includes(t)]).toEqual([what, false]);
    }
  });
});

describe("live tile", () => {
  it("resumes tethering on closing only when it ran when the tile opened", async () => {
    vi.useFakeTimers();
    const stop = vi.fn();
    const feed: FrameFeed = { start: vi.fn(() => stop) };
    for (const ran of [true, false]) {
      const resume = vi.fn();
      stop.mockClear();
      const source = { rows: [], busy: false, canShoot: true, shoot: async () => ({}), live: feed, resume: ran ? resume : undefined };
      await dom.render(<RemoteBlock key={String(ran)} source={source} />);
      const tile = dom.host.querySelector<HTMLElement>(".live-tile.closed")!;
      await act(async () => tile.click());
      expect(dom.host.querySelector(".live-wait")?.textContent).toBe("카메라 화면을 여는 중…");
      await act(async () => dom.host.querySelector<HTMLButtonElement>(".live-close")!.click());
      expect(stop).not.toHaveBeenCalled();
      await act(async () => void vi.advanceTimersByTime(380));
      await act(async () => undefined);
      expect(stop).toHaveBeenCalledTimes(1);
      expect(resume).toHaveBeenCalledTimes(ran ? 1 : 0);
      expect(dom.host.querySelector(".live-tile.closed")).not.toBeNull();
    }
  });
});
