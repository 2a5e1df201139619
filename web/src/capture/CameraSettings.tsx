// The capture tab's camera settings: the remote-shooting block driven by the connected camera,
// then one select per other setting.

import { useEffect, useMemo, type ReactNode } from "react";
import { api } from "../core/api";
import { Section } from "../panels/Section";
import { errorText } from "../store/context";
import { cameraAutofocus, CAM_STATUS_KEYS, readCameraSettings, readDetect, REMOTE_KEYS, REMOTE_LABEL, setCameraSetting, setLiveViewActive, takeCamera, useCamera } from "./camera";
import { camShort, isKelvinWb, remoteFixed, remoteValue, type CameraItem } from "./values";
import { RemoteBlock, type FrameFeed, type RemoteOption, type RemoteRow, type RemoteSource } from "./RemoteBlock";
import { captureFolder } from "./hot";
import { usbShoot, wifiShoot } from "./shots";
import { useTetherSt } from "./tabState";
import { subscribePhoneCam, usePhoneCam } from "./phoneCam";
import { PhoneRemote } from "./PhoneRemote";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The choices with the current value first when the camera reports one outside them. */
function optionsOf(item: CameraItem, key: string, prefix = ""): RemoteOption[] {
  const values = item.current && !item.choices.includes(item.current) ? [item.current, ...item.choices] : item.choices;
  return values.map((v) => ({ v: prefix + v, text: remoteValue(key, v) }));
}

/** The remote rows of a camera's settings: aperture, shutter, ISO, then white balance (with Kelvin values when set so). */
export function remoteRows(items: readonly CameraItem[], set: (name: string, value: string) => void): RemoteRow[] {
  const by = new Map(items.map((i) => [i.key, i]));
  const rows: RemoteRow[] = [];
  for (const key of ["aperture", "shutter", "iso"]) {
    const item = by.get(key);
    if (!item) continue;
    const off = remoteFixed(item);
    const options = optionsOf(item, key);
    rows.push({ key, label: REMOTE_LABEL[key], cur: item.current, text: remoteValue(key, item.current), off, options, kelvin: null, steps: off ? [] : options.map((o) => o.v), set: (v) => set(item.name, v) });
  }
  const wb = by.get("wb");
  if (wb) {
    const ct = by.get("ctemp");
    const wbOptions = optionsOf(wb, "wb", "w:");
    const set2 = (v: string) => (v.startsWith("k:") && ct ? set(ct.name, v.slice(2)) : set(wb.name, v.slice(2)));
    if (ct && isKelvinWb(wb.current)) {
      const kelvin = optionsOf(ct, "ctemp", "k:");
      rows.push({
        key: "wb",
        label: REMOTE_LABEL.wb,
        cur: "k:" + ct.current,
        text: remoteValue("ctemp", ct.current),
        off: remoteFixed(wb) && remoteFixed(ct),
        options: wbOptions,
        kelvin,
        steps: remoteFixed(ct) ? [] : kelvin.map((o) => o.v),
        set: set2,
      });
    } else {
      const off = remoteFixed(wb);
      rows.push({ key: "wb", label: REMOTE_LABEL.wb, cur: "w:" + wb.current, text: remoteValue("wb", wb.current), off, options: wbOptions, kelvin: null, steps: off ? [] : wbOptions.map((o) => o.v), set: set2 });
    }
  }
  return rows;
}

/** Frames of the USB camera's live view, the newest each time, with the frames of the last second counted. */
export const usbLiveFeed: FrameFeed = {
  start(show, fail) {
    let live = true;
    let url: string | null = null;
    setLiveViewActive(true);
    const loop = (async () => {
      try {
        await api.cameraLive(true);
      } catch (err) {
        fail(errorText(err));
        return;
      }
      let after = 0;
      let times: number[] = [];
      while (live) {
        try {
          const f = await api.cameraLiveFrame(after);
          if (!live) break;
          if (!f.jpeg) {
            await sleep(12);
            continue;
          }
          after = f.seq;
          const now = Date.now();
          times = [...times.filter((t) => now - t < 1000), now];
          const next = URL.createObjectURL(new Blob([f.jpeg.slice()], { type: "image/jpeg" }));
          if (url) URL.revokeObjectURL(url);
          url = next;
          show(next, times.length);
        } catch (err) {
          if (!live) break;
          fail(errorText(err));
          await sleep(800);
        }
      }
    })();
    return async () => {
      live = false;
      await loop.catch(() => undefined);
      await api.cameraLive(false).catch(() => undefined);
      setLiveViewActive(false);
      if (url) URL.revokeObjectURL(url);
    };
  },
};

const LABELS: Readonly<Record<string, string>> = { iso: "ISO", aperture: "Aperture", shutter: "Shutter", expcomp: "Exp. comp", wb: "White bal.", format: "Format", mode: "Mode" };

function OtherSettings({ items, busy }: { items: readonly CameraItem[]; busy: boolean }) {
  const rest = items.filter((i) => !REMOTE_KEYS.includes(i.key) && !CAM_STATUS_KEYS.includes(i.key));
  return (
    <div className="cam-settings">
      {rest.map((i) => {
        const values = i.current && !i.choices.includes(i.current) ? [i.current, ...i.choices] : i.choices;
        return (
          <label key={i.name} className="sec-row cam-setting">
            <span className="sec-label">{LABELS[i.key] ?? i.label}</span>
            <select value={i.current} disabled={i.readonly || busy} onChange={(e) => void setCameraSetting(i.name, e.target.value)}>
              {values.map((v) => (
                <option key={v} value={v}>
                  {camShort(i.key, v)}
                </option>
              ))}
            </select>
          </label>
        );
      })}
    </div>
  );
}

async function detectCamera(): Promise<void> {
  try {
    const { camera, problem } = readDetect(await api.tetherDetect(false));
    if (!camera) {
      useCamera.setState({ problem });
      return;
    }
    takeCamera(camera);
    await readCameraSettings();
  } catch (err) {
    useCamera.setState({ problem: { code: "error", msg: errorText(err) } });
  }
}

/** The remote block's source for the USB or Wi-Fi camera connected now. */
function useLocalSource(items: readonly CameraItem[]): RemoteSource {
  const busy = useCamera((s) => s.busy);
  const canCapture = useCamera((s) => s.canCapture);
  const wifi = useCamera((s) => s.wifi);
  const running = useTetherSt((s) => s.st.running);
  const rows = useMemo(() => remoteRows(items, (n, v) => void setCameraSetting(n, v)), [items]);
  return {
    rows,
    busy,
    canShoot: canCapture !== false,
    shoot: () => (wifi ? wifiShoot() : usbShoot()),
    live: wifi ? null : usbLiveFeed,
    resume: () => {
      const folder = captureFolder();
      if (running && folder) void api.tetherStart(folder).catch(() => undefined);
    },
  };
}

function LocalRemote({ items }: { items: readonly CameraItem[] }) {
  return <RemoteBlock source={useLocalSource(items)} />;
}

export function CameraSettingsSection() {
  const model = useCamera((s) => s.model);
  const items = useCamera((s) => s.items);
  const busy = useCamera((s) => s.busy);
  const err = useCamera((s) => s.err);
  const phone = usePhoneCam((s) => s.cam);
  useEffect(() => subscribePhoneCam(), []);
  let body: ReactNode;
  if (!model && phone?.where === "phone") {
    body = <PhoneRemote cam={phone} />;
  } else if (!model) {
    body = (
      <div className="sec-row">
        <span className="sec-label">No camera found. Connect via USB and turn it on.</span>
        <button onClick={() => void detectCamera()}>Detect camera</button>
      </div>
    );
  } else {
    body = (
      <>
        <div className="sec-row">
          <b>{`📷 ${model}`}</b>
          <button title="카메라 자동 초점 (한 번)" disabled={busy} onClick={() => void cameraAutofocus()}>
            AF
          </button>
        </div>
        {items === null ? (
          <div className="sec-row">
            {busy ? <span className="sec-label">읽는 중…</span> : <button onClick={() => void readCameraSettings()}>카메라 설정 읽기</button>}
          </div>
        ) : items.length === 0 ? (
          <p className="sec-label cam-note">이 카메라는 원격 설정을 지원하지 않아요.</p>
        ) : (
          <>
            <LocalRemote items={items} />
            <OtherSettings items={items} busy={busy} />
          </>
        )}
      </>
    );
  }
  return (
    <Section
      title="Camera Settings"
      right={
        <button className="sec-icon" title="카메라에서 다시 읽기" onClick={() => void readCameraSettings()}>
          ↻
        </button>
      }
    >
      {body}
      {err ? <p className="sec-err">{err}</p> : null}
      {model ? <p className="sec-label cam-note">설정을 바꾸는 동안 테더링이 잠깐 멈췄다가 다시 시작돼요.</p> : null}
    </Section>
  );
}
