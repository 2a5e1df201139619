// Track backgrounds of the sliders whose track shows what the value does.

export const TRACKS = {
  light: "linear-gradient(90deg,#141414,#9a9a9a 50%,#f2f2f2)",
  sat: "linear-gradient(90deg,#8a8a8a,#c87a5a 40%,#e0b040 60%,#4fa86a 80%,#4c7fe0)",
  shadowsL: "linear-gradient(90deg,#060606,#5a5a5a)",
  highsL: "linear-gradient(90deg,#9a9a9a,#ffffff)",
  hue: (h: number) => `linear-gradient(90deg,hsl(${h - 30},70%,55%),hsl(${h},70%,55%),hsl(${h + 30},70%,55%))`,
  satOf: (h: number) => `linear-gradient(90deg,hsl(${h},0%,55%),hsl(${h},85%,55%))`,
  lumOf: (h: number) => `linear-gradient(90deg,hsl(${h},60%,12%),hsl(${h},60%,50%),hsl(${h},60%,92%))`,
  shadowTint: "linear-gradient(90deg,#3c9a4a,#777,#b0479c)",
  skinHue: "linear-gradient(90deg,hsl(0,60%,55%),hsl(30,60%,55%),hsl(60,60%,55%))",
  bwMix: (index: number) => `linear-gradient(90deg,#1a1a1a,hsl(${60 * index},70%,50%) 50%,#f2f2f2)`,
  splitHue: "linear-gradient(90deg,red,yellow,lime,aqua,blue,magenta,red)",
} as const;
