// Module worker: converts large decoded frames to RGBA off the page's thread.

import { answerRgbaRequest } from "./frame";

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = (ev: MessageEvent) => {
  const { reply, transfer } = answerRgbaRequest(ev.data);
  scope.postMessage(reply, transfer);
};
