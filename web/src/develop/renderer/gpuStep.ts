// The GPU-step tracker: which GPU step runs (or ran last) and when it ended, so a hang or a lost
// context can be told apart from slow work. The page boot points `log` at the command client.

export interface GpuStep {
  step: string;
  /** performance.now() when the step ended; 0 while it runs. */
  end: number;
  log: (text: string) => void;
}

export const gpuStep: GpuStep = {
  step: "",
  end: 0,
  log: () => undefined,
};
