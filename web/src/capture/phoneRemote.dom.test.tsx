// @vitest-environment jsdom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testRoot } from "../core/testRoot";

const fake = vi.hoisted(() => ({
  linkCam: vi.fn(async (): Promise<unknown> => null),
  linkCamCmd: vi.fn(async (): Promise<unknown> => ({ ok: true })),
  linkCamFrame: vi.fn(async () => new Uint8Array(0)),
  tetherDetect: vi.fn(async () => ({})),
}));
vi.mock("../core/api", () => ({ api: fake }));

import { CameraSettingsSection } from "./CameraSettings";
import { resetCamera, useCamera } from "./camera";
import { usePhoneCam } from "./phoneCam";

const dom = testRoot();
beforeEach(() => {
  vi.useFakeTimers();
  resetCamera();
  usePhoneCam.setState({ cam: null });
});

const state = (shot: unknown, count = 0, last = "") => ({
  dev: "d",
  host: "Mina",
  err: null,
  state: {
    name: "X-T5",
    shutter: true,
    count,
    last,
    shot,
    settings: { av: { cur: 48, allowed: [40, 48, 56] }, tv: { cur: 104, allowed: [96, 104] }, iso: { cur: 72, allowed: [72] }, wb: { cur: 9, allowed: [0, 9] }, kelvin: { cur: 5500, allowed: [] } },
  },
});
const poll = async (reply: unknown) => {
  fake.linkCam.mockResolvedValue(reply);
  await act(async () => vi.advanceTimersByTimeAsync(700));
};
const values = () => [...dom.host.querySelectorAll(".remote-text")].map((e) => e.textContent);
const errors = () => [...dom.host.querySelectorAll(".sec-err")].map((e) => e.textContent);

describe("the phone's camera in Camera Settings", () => {
  it("shows the phone's camera while no USB camera is known, and only then", async () => {
    fake.linkCam.mockResolvedValue(state({}));
    await dom.render(<CameraSettingsSection />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(dom.host.textContent).toContain("📱 Mina의 X-T5");
    expect(values()).toEqual(["5.6", "1/60", "100", "5500"]);
    await act(async () => useCamera.setState({ model: "Nikon Z 6_2", items: [] }));
    expect(dom.host.textContent).not.toContain("📱 Mina의 X-T5");
    await act(async () => useCamera.setState({ model: null }));
    await poll(null);
    expect(dom.host.textContent).not.toContain("X-T5");
  });

  it("plus and the shutter go to the phone; a refusal with no message shows the camera's refusal; a new shot flashes", async () => {
    fake.linkCam.mockResolvedValue(state({}));
    await dom.render(<CameraSettingsSection />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    const plus = dom.host.querySelector<HTMLButtonElement>('.remote-row[data-key=av] [aria-label="조리개 올리기"]')!;
    await act(async () => plus.click());
    expect(fake.linkCamCmd).toHaveBeenCalledWith({ op: "set", key: "av", value: 56 });
    expect(values()[0]).toBe("8");
    await act(async () => dom.host.querySelector<HTMLButtonElement>("button.shutter")!.click());
    expect(fake.linkCamCmd).toHaveBeenLastCalledWith({ op: "shoot" });
    await poll(state({ seq: 1, state: "sent" }));
    expect(errors()).toEqual([]);
    await poll(state({ seq: 1, state: "error", msg: "" }));
    expect(errors()).toEqual(["카메라가 셔터를 거절했어요"]);
    await poll(state({ seq: 2, state: "ok" }, 1, "/DCIM/P1000124.RW2"));
    expect(dom.host.querySelector(".shot-flash")?.textContent).toBe("✓ 1000124");
    expect(errors()).toEqual([]);
  });

  it("shows why the phone refused a command in the error line", async () => {
    fake.linkCam.mockResolvedValue(state({}));
    fake.linkCamCmd.mockRejectedValueOnce(new Error("연결된 폰에 카메라가 없어요"));
    await dom.render(<CameraSettingsSection />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    await act(async () => dom.host.querySelector<HTMLButtonElement>("button.shutter")!.click());
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(errors()).toContain("연결된 폰에 카메라가 없어요");
  });
});
