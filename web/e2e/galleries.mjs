// End to end: client galleries on the headless host against our own gallery server on
// 127.0.0.1 (tools/gallery-server). Sign-in under "고급", a gallery made from the New Session
// dialog, Process of three photos with the 1000 px cloud recipe (nine files on the server, the
// full ones 1000 px; the token in no log, local storage or status; galleryAuth.json 0600), the
// server stopped mid-queue and started again ("이어 올리기"), a 400 dropping its item, a short
// token life refreshed once, the client's picks coming back and the selects delivered (the
// client's liquify applied), and a deep link attaching a plain folder.
// Usage: node e2e/galleries.mjs [path/to/halvane] [folder for the screenshots]
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { closeApp, fail, isolatedHome, openApp, program, runCheck, sidecarOf, startHost, waitFor } from "./harness.mjs";
import { startGalleryServer } from "../../tools/gallery-server/test/launch.mjs";
import { api, openExportTab, rows, shooter, signIn, testRoute } from "./galleryHelpers.mjs";

const maker = resolve(dirname(program), "..", "tools", "make_sample_folder");
const shots = process.argv[3] ? resolve(process.argv[3]) : null;
// Each larger than 1000 px, so the 1000 px full file is made smaller, never larger.
const PHOTOS = ["dawn.jpg", "dusk.jpg", "square.jpg"];
const EMAIL = "studio@example.com";
const PASSWORD = "pw-" + Math.random().toString(36).slice(2);
const PHONE = "010-2222-3333";

const shot = shooter(shots);

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  const { temp, env, logText } = isolatedHome("hv-e2e-galleries-");
  const data = join(temp, "gallery-data");
  // A short token life: the uploads outlast it, so the page must refresh it on the way. Not
  // shorter: a loaded machine holds the page for tens of seconds between a refresh and its use.
  let server = await startGalleryServer({ data, args: ["--token-life", "90"], accounts: [`${EMAIL}:${PASSWORD}`] });
  const made = join(temp, "made");
  execFileSync(maker, [made]);
  const shoots = join(temp, "Shoots");
  mkdirSync(shoots);
  const settings = join(temp, "config", "halvane");
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, "deliver.json"), JSON.stringify({ server: server.url }));
  // A folder with one photo, only so that the tool panel shows the export tab for the sign-in.
  const pre = join(temp, "pre");
  mkdirSync(pre);
  writeFileSync(join(pre, "square.jpg"), readFileSync(join(made, "square.jpg")));
  const host = startHost(env, ["--test-routes", "--", pre]);
  let browser;
  try {
    const addr = await host.address;
    const route = testRoute(addr);
    const app = await openApp(addr.url);
    browser = app.browser;
    const { page, errors } = app;
    page.setDefaultTimeout(120000);
    const body = () => page.textContent("body");
    const status = () => page.evaluate(() => document.querySelector(".export-status")?.textContent ?? "");

    // 1. Sign in under "고급" in the export tab.
    // Sign in: the e-mail and password go once to the server; the password is never stored.
    await page.click(`[data-testid=browser] [data-path="${join(pre, "square.jpg")}"]`, { timeout: 30000 });
    await signIn(page, EMAIL, PASSWORD);
    await shot(page, "galleries-signed-in.png");
    const auth = join(settings, "galleryAuth.json");
    if ((statSync(auth).mode & 0o777) !== 0o600) fail(`galleryAuth.json has mode ${(statSync(auth).mode & 0o777).toString(8)}`);
    const stored = JSON.parse(readFileSync(auth, "utf8"));
    if (!stored.token || !stored.refreshToken || !stored.device) fail(`galleryAuth.json holds ${Object.keys(stored)}`);
    if (readFileSync(auth, "utf8").includes(PASSWORD)) fail("the password is stored");

    // 2. New Session with "클라우드 셀렉 만들기": the session and its gallery.
    await route("menu", { id: "file.newSession" });
    await page.waitForSelector("[data-testid=new-session]");
    await page.fill("[data-testid=ns-location]", shoots);
    await page.fill("[data-testid=ns-client-name]", "Kim");
    await page.fill("[data-testid=ns-client-email]", "kim@example.com");
    await page.fill("[data-testid=ns-client-phone]", PHONE);
    await page.check("[data-testid=ns-cloud]");
    await shot(page, "galleries-new-session.png");
    const name = (await page.textContent("[data-testid=ns-name]")).trim();
    await page.click("[data-testid=ns-create]");
    const sessionRoot = join(shoots, name);
    const base = name.replace(/_$/, "");
    const capture = join(sessionRoot, `${base}_Capture`);
    const selects = join(sessionRoot, `${base}_Selects`);
    await waitFor("the capture folder opened", async () => (await page.evaluate(() => localStorage.getItem("halvane.lastFolder"))) === capture, 120000);
    await waitFor("the gallery row", async () => rows(data, "select * from galleries").length === 1, 120000);
    const [gal] = rows(data, "select * from galleries");
    if (gal.client_email !== "kim@example.com" || gal.session_name !== name) fail(`the gallery row is ${JSON.stringify(gal)}`);
    const hvs = JSON.parse(readFileSync(join(sessionRoot, `${name}.hvs`), "utf8"));
    if (hvs.gallery?.id !== gal.id) fail(`the session file's gallery is ${JSON.stringify(hvs.gallery)}`);

    // 3. Process of three photos with srv-1000: nine files, the full ones 1000 px on the long edge.
    for (const p of PHOTOS) writeFileSync(join(capture, p), readFileSync(join(made, p)));
    // The folder opened again (another one in between), as the desktop hands over opened folders.
    await route("open", { uris: [`file://${pre}`] });
    await page.waitForSelector(`[data-testid=browser] [data-path="${join(pre, "square.jpg")}"]`, { timeout: 30000 });
    await route("open", { uris: [`file://${capture}`] });
    const cell = (n) => `[data-testid=browser] [data-path="${join(capture, n)}"]`;
    await page.waitForSelector(cell("square.jpg"), { timeout: 30000 });
    await page.click(cell("dawn.jpg"));
    await page.waitForSelector(`.viewer[data-shown="${join(capture, "dawn.jpg")}"]`, { timeout: 60000 });
    await page.keyboard.press("Control+a");
    await openExportTab(page);
    await page.waitForSelector("text=Process 3 images → 업로드", { timeout: 30000 });
    await shot(page, "galleries-export-tab.png");
    await page.click("[data-testid=process-button]");
    await waitFor("nine files on the server", async () => rows(data, "select * from photo_files where gallery = ?", gal.id).length === 9, 600000);
    const fulls = rows(data, "select w, h from photo_files where gallery = ? and kind = 'full'", gal.id);
    if (!fulls.every((f) => Math.max(f.w, f.h) === 1000)) fail(`the full files are ${JSON.stringify(fulls)}`);
    await waitFor("the upload status", async () => (await status()).includes("갤러리에 3장 올렸어요"), 120000);
    await shot(page, "galleries-uploaded.png");
    const token = JSON.parse(readFileSync(auth, "utf8")).token;
    const ls = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    if (ls.includes(token) || (await body()).includes(token) || logText().includes(token)) fail("the token shows in local storage, the page or the log");

    // 4. The server stopped mid-queue: items kept; started again, "이어 올리기" sends the rest.
    const port = server.port;
    await server.stop();
    // Only square.jpg stays selected (each toggle lands before the next).
    await page.click(cell("dawn.jpg"), { modifiers: ["Control"] });
    await page.waitForSelector("text=Process 2 images → 업로드");
    await page.click(cell("dusk.jpg"), { modifiers: ["Control"] });
    await page.waitForSelector("text=Process 1 image → 업로드");
    await page.click("[data-testid=process-button]");
    await waitFor("the retry status", async () => (await status()).includes("연결되면 이어서 올려요"), 240000);
    const queue = JSON.parse(readFileSync(join(settings, "galleryUploads.json"), "utf8"));
    if (queue.items?.length !== 1) fail(`the queue holds ${JSON.stringify(queue)}`);
    server = await startGalleryServer({ data, args: ["--port", String(port), "--token-life", "90", "--fail", "PUT:name=dusk:400:1"], accounts: [`${EMAIL}:${PASSWORD}`] });
    // Past the token's life: the next request is refused once, refreshed, and sent again.
    const first = JSON.parse(readFileSync(auth, "utf8")).token;
    const [{ expires }] = rows(data, "select expires from tokens where hash = ?", createHash("sha256").update(first).digest("hex"));
    await new Promise((r) => setTimeout(r, Math.max(0, expires - Date.now()) + 500));
    const before = rows(data, "select count(*) as n from photo_files where gallery = ? and kind = 'full'", gal.id)[0].n;
    await page.click("[data-testid=gal-resume]");
    await waitFor("the queue sent", async () => JSON.parse(readFileSync(join(settings, "galleryUploads.json"), "utf8")).items.length === 0, 240000);
    if (rows(data, "select count(*) as n from photo_files where gallery = ? and kind = 'full'", gal.id)[0].n !== before) fail("the resent photo made a new row");
    const refreshed = JSON.parse(readFileSync(auth, "utf8")).token;
    if (refreshed === first) fail("the token was not refreshed");
    // A 400 answer drops its item with the service's message.
    await page.click(cell("dusk.jpg"), { modifiers: ["Control"] });
    await page.waitForSelector("text=Process 2 images → 업로드");
    await page.click(cell("square.jpg"), { modifiers: ["Control"] });
    await page.waitForSelector("text=Process 1 image → 업로드");
    await page.click("[data-testid=process-button]");
    await waitFor("the failure status", async () => (await status()).includes("실패: dusk.jpg (thumb): forced answer 400"), 240000);
    if (JSON.parse(readFileSync(join(settings, "galleryUploads.json"), "utf8")).items.length !== 0) fail("the refused item stayed in the queue");

    // 5. The client hearts two of three, comments two lines, rates 4.6, marks up one and submits.
    const photos = rows(data, "select id, name from photos where gallery = ? order by name", gal.id);
    const byName = Object.fromEntries(photos.map((p) => [p.name, p.id]));
    const client = (await api(server.url, "POST", "/api/v2/client/login", { json: { gallery: gal.id, phone: PHONE } })).token;
    await api(server.url, "PUT", `/api/v2/client/photos/${byName["dawn.jpg"]}`, { token: client, json: { selected: true, rating: 4.6, comment: "warmer please\n  less grain " } });
    await api(server.url, "PUT", `/api/v2/client/photos/${byName["square.jpg"]}`, { token: client, json: { selected: true, liquify: { v: 1, strokes: [{ tool: "push", size: 0.1, strength: 0.5, pts: [[0.4, 0.5], [0.45, 0.5]] }] } } });
    const png = execFileSync("convert", ["-size", "8x8", "xc:red", "png:-"]);
    await api(server.url, "PUT", `/api/v2/client/photos/${byName["square.jpg"]}/markup`, { token: client, bytes: png });
    await api(server.url, "POST", "/api/v2/client/submit", { token: client });
    await page.click("[data-testid=gal-pull]");
    await waitFor("the selects delivered", async () => (await status()).startsWith("셀렉 완료: 2장을 Selects에 현상"), 240000);
    await shot(page, "galleries-delivered.png");
    await waitFor("the client's pick in the sidecar", async () => sidecarOf(join(capture, "dawn.jpg"))?.meta?.label === "green", 120000);
    const dawn = sidecarOf(join(capture, "dawn.jpg")).meta;
    if (dawn.pick !== true || dawn.clientRating !== 5 || dawn.clientNote !== "warmer please\n  less grain ") fail(`dawn.jpg's meta is ${JSON.stringify(dawn)}`);
    if (sidecarOf(join(capture, "dusk.jpg"))?.meta?.label === "green") fail("the photo the client left is green");
    const requests = readFileSync(join(selects, "Requests.txt"), "utf8");
    if (!requests.includes("dawn.jpg: warmer please / less grain")) fail(`Requests.txt reads ${JSON.stringify(requests)}`);
    const marks = readdirSync(join(selects, "Requests"));
    if (!marks.includes("square_markup.png")) fail(`Requests/ holds ${marks}`);
    const developed = readdirSync(selects).filter((n) => /\.jpg$/i.test(n));
    if (developed.length !== 2) fail(`Selects holds ${developed}`);
    // The client's liquify is the photo's own now, carried back to its source.
    if (!(await status()).includes("고객 리퀴파이 1장 적용")) fail(`the delivery says ${await status()}`);
    const clientStrokes = () => sidecarOf(join(capture, "square.jpg"))?.adjust?.liquify?.strokes ?? [];
    await waitFor("the client's stroke in the sidecar", async () => clientStrokes().length === 1, 120000);

    // 6. A deep link attaches a plain folder holding the gallery's photos in its Capture folder.
    const plain = join(temp, "Copied");
    mkdirSync(join(plain, "Capture"), { recursive: true });
    for (const p of PHOTOS) writeFileSync(join(plain, "Capture", p), readFileSync(join(made, p)));
    await route("dialog", { answers: [plain] });
    await route("open", { uris: [`halvane://gallery/link?id=${gal.id}&name=Copied`] });
    await waitFor("the folder linked", async () => (await status()).includes("'Copied' 세션을 셀렉 갤러리에 연결했어요"), 120000);
    const links = JSON.parse(readFileSync(join(settings, "sessionGalleries.json"), "utf8"));
    if (links[plain]?.id !== gal.id || links[sessionRoot]) fail(`the links are ${JSON.stringify(links)}`);
    await route("open", { uris: ["halvane://gallery/open?id=x"] });
    await waitFor("the unknown link", async () => (await status()).includes("알 수 없는 링크예요"), 10000);

    // The gallery section in English, for a look at its layout in another language.
    if (shots) {
      await page.evaluate(() => localStorage.setItem("halvane.lang", "en"));
      await page.reload();
      await page.waitForSelector("#main-root[data-started='1']");
      await route("open", { uris: [`file://${join(plain, "Capture")}`] });
      await page.click(`[data-testid=browser] [data-path="${join(plain, "Capture", "dawn.jpg")}"]`, { timeout: 30000 });
      await openExportTab(page);
      await page.waitForSelector("[data-testid=gal-card]", { timeout: 30000 });
      await page.evaluate(() => document.querySelector('.sec[data-key="gallery-client"]')?.scrollIntoView());
      await shot(page, "galleries-en.png");
    }

    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e galleries: ok");
  } catch (e) {
    if (browser) await browser.contexts()[0]?.pages()[0]?.screenshot({ path: join(shots ?? temp, "galleries-failed.png") }).catch(() => undefined);
    throw e;
  } finally {
    await server.stop().catch(() => undefined);
    await closeApp(browser, host, temp);
  }
}

runCheck("galleries", main);
