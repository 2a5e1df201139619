// The page's command client over the shell module's transport, which in the headless host
// is the WebSocket bridge. This bundle is injected into the served page.

import { createApi } from "../src/core/api";
import { call, hostKind, inShell, invoke } from "../src/shell";

export const { api } = createApi({ call, inShell, invoke });
export { hostKind };
