// The viewer's renderer through the native engine's recorder, in Chromium: every frame it sends
// is applied by a reference replayer to a second WebGL2 canvas, whose picture and read-backs
// must equal the renderer's own on WebGL2 (software rendering, no GPU or engine needed).
import { runCases } from "./render/driver.mjs";
import { engineCases } from "./render/engineCases.mjs";

await runCases(engineCases(), { width: 128, height: 96 }, "engine.html");
