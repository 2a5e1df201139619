// The sessions home screen: the recently opened folders, newest first.

import { OPEN_FAILED, reported } from "../../frame/report";
import { settings, useStore } from "../../store";

const nameOf = (p: string) => p.replace(/\/+$/, "").split("/").pop() ?? p;

export function SessionsHome() {
  const recent = settings.recent.read();
  return (
    <div className="sessions-home" data-testid="home">
      <h2>세션</h2>
      {recent.map((p) => (
        <button key={p} onClick={() => void reported(OPEN_FAILED, () => useStore.getState().openFolder(p))}>
          {nameOf(p)}
        </button>
      ))}
    </div>
  );
}

