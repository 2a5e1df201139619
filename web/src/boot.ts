// The page's first contact with its host: ping the router and report it in the app log.
import { call, hostKind } from "./shell";

/** "ping ok <version>" once the router answered, or "ping failed: <error text>". */
export async function pingHost(): Promise<string> {
  try {
    const reply = JSON.parse(new TextDecoder().decode(await call("ping"))) as { version?: string };
    const text = `ping ok ${reply.version ?? "?"}`;
    // The log line is how a test outside the page sees that the round trip worked.
    await call("log", { msg: `[${new Date().toISOString()}] page ${text} (${hostKind()})` }).catch(() => undefined);
    return text;
  } catch (e) {
    return `ping failed: ${e instanceof Error ? e.message : String(e)}`;
  }
}
