// End to end: the sessions home and the new-session dialog on the headless host. A session
// made in a temporary folder gets its session file and role folders and opens its capture
// folder; the home screen lists it once although both its Capture and Selects folders are recent.
// Usage: node e2e/sessions.mjs [path/to/halvane] [folder for the screenshots]
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { closeApp, fail, isolatedHome, openApp, program, runCheck, startHost, TINY_JPEG, waitFor } from "./harness.mjs";

const shots = process.argv[3] ? resolve(process.argv[3]) : null;

async function shot(page, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, name) });
}

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  const { temp, env } = isolatedHome("hv-e2e-sessions-");
  const shoots = join(temp, "Shoots");
  mkdirSync(shoots);
  const host = startHost(env);
  let browser;
  try {
    const { url } = await host.address;
    const app = await openApp(url);
    browser = app.browser;
    const { page, errors } = app;

    await page.waitForSelector("[data-testid=home]");
    await waitFor("the empty list", async () => /아직 세션이 없어요/.test(await page.textContent("[data-testid=home]")));
    await shot(page, "sessions-home-empty.png");

    // A new session for the client Kim in the temporary folder.
    await page.click("[data-testid=home-new]");
    await page.waitForSelector("[data-testid=new-session]");
    await page.fill("[data-testid=ns-location]", shoots);
    await page.fill("[data-testid=ns-client-name]", "Kim");
    const name = (await page.textContent("[data-testid=ns-name]")).trim();
    if (!/^\d{6}_Kim_$/.test(name)) fail(`the dialog names the session ${JSON.stringify(name)}`);
    await shot(page, "sessions-new.png");
    await page.click("[data-testid=ns-create]");

    const root = join(shoots, name);
    const base = name.replace(/_$/, "");
    const capture = join(root, `${base}_Capture`);
    await waitFor("the capture folder opened", async () => (await page.evaluate(() => localStorage.getItem("halvane.lastFolder"))) === capture);
    if (await page.$("[data-testid=new-session]")) fail("the dialog stayed open");
    for (const role of ["Capture", "Selects", "Output", "Trash"]) {
      if (!existsSync(join(root, `${base}_${role}`))) fail(`no ${role} folder in ${root}`);
    }
    const file = join(root, `${name}.hvs`);
    if (!existsSync(file)) fail(`no session file ${file}`);
    const doc = JSON.parse(readFileSync(file, "utf8"));
    if (doc.folders?.capture !== `${base}_Capture`) fail(`the session file names ${JSON.stringify(doc.folders)}`);
    const clients = JSON.parse(readFileSync(join(temp, "config", "halvane", "sessionClients.json"), "utf8"));
    if (clients[root]?.name !== "Kim") fail(`the client's contact is ${JSON.stringify(clients)}`);

    // Both role folders recent: the home screen shows the session once.
    const selects = join(root, `${base}_Selects`);
    writeFileSync(join(selects, "a.jpg"), TINY_JPEG);
    writeFileSync(join(capture, "b.jpg"), TINY_JPEG);
    writeFileSync(join(capture, "c.jpg"), TINY_JPEG);
    await page.evaluate(([s, c]) => {
      localStorage.setItem("halvane.recent", JSON.stringify([s, c]));
      localStorage.setItem("halvane.home", "1");
    }, [selects, capture]);
    await page.reload();
    await page.waitForSelector("#main-root[data-started='1']");
    await page.waitForSelector("[data-testid=home-row]");
    const rows = await page.$$eval("[data-testid=home-row]", (els) => els.map((e) => e.textContent));
    if (rows.length !== 1 || !rows[0].includes(name) || !rows[0].includes("1장")) fail(`the home screen lists ${JSON.stringify(rows)}`);
    await waitFor("the row's thumbnail", () => page.$(".ses-th img"));
    await shot(page, "sessions-home.png");

    // Opening the row opens the folder it was made from (the newest of the two).
    await page.click("[data-testid=home-row]");
    await waitFor("the Selects folder opened", async () => (await page.evaluate(() => localStorage.getItem("halvane.lastFolder"))) === selects);
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e sessions: ok");
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("sessions", main);
