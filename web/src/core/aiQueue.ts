// The vision tool does one analysis at a time, so AI commands run one after another in call
// order. A job that hangs is given up on after the limit so the queue keeps moving; the
// command itself cannot be cancelled and may still finish in the background.

export const AI_TIMEOUT_MS = 130_000;
export const AI_TIMEOUT_TEXT = "Vision 응답 없음 (130초)";

export type AiQueue = <T>(job: () => Promise<T>) => Promise<T>;

export function createAiQueue(timeoutMs: number = AI_TIMEOUT_MS): AiQueue {
  let tail: Promise<void> = Promise.resolve();
  return <T>(job: () => Promise<T>): Promise<T> => {
    const run = tail.then(
      () =>
        new Promise<T>((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(AI_TIMEOUT_TEXT)), timeoutMs);
          let started: Promise<T>;
          try {
            started = job();
          } catch (e) {
            started = Promise.reject(e);
          }
          started.then(
            (v) => {
              clearTimeout(timer);
              resolve(v);
            },
            (e: unknown) => {
              clearTimeout(timer);
              reject(e);
            },
          );
        }),
    );
    // The next job waits for this one to settle either way; a failure never blocks the queue.
    tail = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  };
}
