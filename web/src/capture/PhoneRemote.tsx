// The remote-shooting block for a camera on a paired phone: the phone's name and camera, then
// the same rows, shutter and live tile as for a camera on this computer.

import { useMemo, useRef, useState } from "react";
import { errorText } from "../store/context";
import { RemoteBlock, type RemoteSource } from "./RemoteBlock";
import { followShot, phoneLiveFeed, phoneRows, setPhoneSetting, shootPhone, shotFlash, usePhoneCam, type PhoneCam } from "./phoneCam";

function usePhoneSource(cam: PhoneCam): RemoteSource {
  const baseline = useRef<number | null>(null);
  // The block's error line, once the block listens to the phone's reports.
  const failLine = useRef<((m: string) => void) | null>(null);
  const settings = cam.settings;
  const rows = useMemo(
    () =>
      phoneRows(settings, (key, code) => void setPhoneSetting(key, code).catch((e: unknown) => failLine.current?.(errorText(e)))),
    [settings],
  );
  const live = useMemo(() => phoneLiveFeed(), []);
  const [reports] = useState(() => (flash: (t: string) => void, fail: (m: string) => void) => {
    let seenCount = usePhoneCam.getState().cam?.count ?? 0;
    let seenShot: string | undefined;
    failLine.current = fail;
    const follow = (c: PhoneCam | null) => {
      if (!c) return;
      const shot = JSON.stringify(c.shot);
      if (shot !== seenShot) {
        seenShot = shot;
        const r = followShot(baseline.current, c.shot);
        baseline.current = r.baseline;
        if (r.error) fail(r.error);
      }
      if (c.count > seenCount) flash(shotFlash(c.last, c.count));
      seenCount = c.count;
    };
    follow(usePhoneCam.getState().cam);
    const unsubscribe = usePhoneCam.subscribe((s) => follow(s.cam));
    return () => {
      unsubscribe();
      failLine.current = null;
    };
  });
  return {
    rows,
    busy: false,
    canShoot: cam.canShoot,
    shoot: async () => {
      if (baseline.current === null) baseline.current = usePhoneCam.getState().cam?.shot?.seq ?? 0;
      await shootPhone();
    },
    live,
    flashOnShot: false,
    reports,
  };
}

export function PhoneRemote({ cam }: { cam: PhoneCam }) {
  const source = usePhoneSource(cam);
  return (
    <div className="phone-remote">
      <div className="sec-row" title="카메라가 연결된 폰을 거쳐 조작해요">
        <b>{`📱 ${cam.host || "폰"}의 ${cam.name}`}</b>
      </div>
      <RemoteBlock source={source} />
      {cam.err ? <p className="sec-err phone-cam-err">{cam.err}</p> : null}
    </div>
  );
}
