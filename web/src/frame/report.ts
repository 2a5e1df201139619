// Failures of what the photographer asked for: shown in the status (and so in the status log)
// and written to the app log, never dropped.

import { api } from "../core/api";
import { useStore } from "../store";
import { errorText } from "../store/context";

export const OPEN_FAILED = "폴더를 열지 못했어요";
export const REFRESH_FAILED = "폴더를 다시 읽지 못했어요";
export const HIDE_FAILED = "창을 숨기지 못했어요";

export interface ReportDeps {
  status: (text: string) => void;
  log: (text: string) => unknown;
}

const defaultDeps = (): ReportDeps => ({
  status: (text) => useStore.getState().set({ status: text }),
  log: (text) => api.log(text),
});

/** Shows "`what`: reason" in the status and logs it; `what` is the page text naming the failed action. */
export function reportFailure(err: unknown, what: string, deps: ReportDeps = defaultDeps()): void {
  const text = `${what}: ${errorText(err)}`;
  deps.status(text);
  void deps.log(`failed: ${text}`);
}

/** Runs a user action, reporting its failure; resolves either way. */
export function reported(what: string, run: () => Promise<unknown>): Promise<void> {
  return run().then(
    () => undefined,
    (err: unknown) => reportFailure(err, what),
  );
}
