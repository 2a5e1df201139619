// A page init script for the browser's checks and figures: counts the page's commands on its
// WebSocket bridge (400-pixel `thumb` requests sent, answered and in flight, and `decode`
// requests per path) and records the time between animation frames.
export function watchPage() {
  const seen = { sent: 0, done: 0, inflight: 0, max: 0, asked: [], decodes: {} };
  const ids = new Set();
  window.__thumbWatch = seen;
  const head = (buf) => {
    const u = buf instanceof ArrayBuffer ? new Uint8Array(buf) : new Uint8Array(buf.buffer, buf.byteOffset, buf.byteLength);
    const n = new DataView(u.buffer, u.byteOffset).getUint32(0, true);
    return JSON.parse(new TextDecoder().decode(u.subarray(4, 4 + n)));
  };
  const Orig = window.WebSocket;
  window.WebSocket = class extends Orig {
    constructor(...a) {
      super(...a);
      this.addEventListener("message", (ev) => {
        if (!(ev.data instanceof ArrayBuffer)) return;
        if (ids.delete(head(ev.data).id)) {
          seen.inflight--;
          seen.done++;
        }
      });
    }
    send(data) {
      try {
        const h = head(data);
        const args = h.payload?.args ?? {};
        if (h.payload?.cmd === "decode") seen.decodes[args.path] = (seen.decodes[args.path] ?? 0) + 1;
        if (h.payload?.cmd === "thumb" && args.size === 400) {
          ids.add(h.id);
          seen.sent++;
          seen.inflight++;
          seen.max = Math.max(seen.max, seen.inflight);
          seen.asked.push(args.path);
        }
      } catch {
        /* not a command message */
      }
      super.send(data);
    }
  };
  window.__frames = [];
  let last = performance.now();
  const tick = (t) => {
    window.__frames.push(t - last);
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}
