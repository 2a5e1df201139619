// The LUT export's rendering, evaluated into the served page: the page's own renderer (in
// Chromium's software WebGL2) over the core's identity image.

import { defaultAdjust, newLayer } from "../src/develop/adjust";
import { cubeOf } from "../src/panels/lutExport";

export { cubeOf, defaultAdjust, newLayer };
