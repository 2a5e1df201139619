// Tether's stand-in gphoto2 (core/tether/tests/fake-gphoto2) as the end-to-end checks drive it:
// the host finds it through HALVANE_GPHOTO2_DIR and reads its answers from a scenario folder.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { root } from "./harness.mjs";

export const HEADING = "Model                          Port            \n----------------------------------------------------------\n";
export const NO_CAMERA = "*** Error ***              \nCould not detect any camera\n*** Error (-105: 'Unknown model') ***       \n\n";

/** The stand-in's answers: `put` writes one, `drop` removes one, `runs` reads what it was asked. */
export function scenario(dir) {
  mkdirSync(dir, { recursive: true });
  const put = (name, text) => writeFileSync(join(dir, name), text);
  const drop = (name) => rmSync(join(dir, name), { force: true });
  const runs = () =>
    existsSync(join(dir, "log"))
      ? readFileSync(join(dir, "log"), "utf8")
          .split("\n")
          .filter(Boolean)
          .map((l) => JSON.parse(l))
      : [];
  return { put, drop, runs };
}

/** A scenario in `dir` with the host's environment `env` pointed at it (and the stand-in). */
export function fakeGphoto(env, dir) {
  Object.assign(env, {
    HALVANE_GPHOTO2_DIR: join(root, "core", "tether", "tests", "fake-gphoto2"),
    HV_FAKE_GPHOTO2: dir,
    HALVANE_NO_PTP_KILL: "",
  });
  return scenario(dir);
}

/** What `--abilities` prints for a camera that captures, previews and is configured over USB. */
export const ABILITIES = "Capture choices                  :\n                                 : Image\n                                 : Preview\nConfiguration support            : yes\n";

// A Nikon's settings: [config path, label, current value, choices (none: a read-only text)].
const NIKON = [
  ["/main/imgsettings/iso", "ISO Speed", "400", ["200", "400", "800"]],
  ["/main/capturesettings/f-number", "F-Number", "f/5.6", ["f/4", "f/5.6", "f/8"]],
  ["/main/capturesettings/shutterspeed", "Shutter Speed", "1/125", ["1/100", "1/125", "1/160"]],
  ["/main/imgsettings/whitebalance", "WhiteBalance", "Daylight", ["Auto", "Daylight", "Cloudy"]],
  ["/main/imgsettings/colortemperature", "Color Temperature", "5500", ["5000", "5500", "6000"]],
  ["/main/status/batterylevel", "Battery Level", "75%", null],
];

/**
 * The stand-in's abilities and settings of a Nikon (with a colour temperature only when asked):
 * `--list-config` names them and `--get-config` answers in the order the host asks for them.
 */
export function nikonSettings(fake, { colourTemperature = false } = {}) {
  const rows = NIKON.filter(([path]) => colourTemperature || !path.endsWith("/colortemperature"));
  fake.put("abilities.out", ABILITIES);
  fake.put("list-config.out", rows.map(([path]) => `${path}\n`).join(""));
  const block = ([, label, current, choices]) =>
    `Label: ${label}\nReadonly: ${choices ? 0 : 1}\nType: ${choices ? "RADIO" : "TEXT"}\nCurrent: ${current}\n` + (choices ?? []).map((c, i) => `Choice: ${i} ${c}\n`).join("") + "END\n";
  fake.put("get-config.out", rows.map(block).join(""));
}
