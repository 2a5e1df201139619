// End to end: a client gallery on our own gallery server (tools/gallery-server, on 127.0.0.1),
// its client's choices submitted, attached to a plain folder by the gallery's deep link and
// delivered at once; then "셀렉 완료 사진 받기" with a chosen photo gone from the folder asks where
// its original is ("셀렉 다운로드" opens the gallery's editor page, "원본 폴더 선택" develops it
// from the folder chosen), and each button of another gallery of the account under "다른 갤러리".
// Usage: node e2e/galleries-selects.mjs [path/to/halvane] [folder for the screenshots]
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { closeApp, fail, fakeFileManager, isolatedHome, openApp, program, runCheck, sidecarOf, startHost, waitFor } from "./harness.mjs";
import { startGalleryServer } from "../../tools/gallery-server/test/launch.mjs";
import { api, openExportTab, rows, shooter, signIn, testRoute } from "./galleryHelpers.mjs";

const maker = resolve(dirname(program), "..", "tools", "make_sample_folder");
const shot = shooter(process.argv[3] ? resolve(process.argv[3]) : null);
const PHOTOS = ["dawn.jpg", "dusk.jpg", "square.jpg"];
const EMAIL = "studio@example.com";
const PASSWORD = "pw-" + Math.random().toString(36).slice(2);
const PHONE = "010-2222-3333";

/** The id the service knows a photo by: its file stem, hashed twice (the page's own rule). */
function photoIdOf(name) {
  let h1 = 2166136261;
  let h2 = 3421674724;
  for (const b of Buffer.from(name.replace(/\.[^.]*$/, ""), "utf8")) {
    h1 = Math.imul(h1 ^ b, 16777619) >>> 0;
    h2 = Math.imul(h2 ^ b, 16777623) >>> 0;
  }
  return h1.toString(36) + h2.toString(36);
}

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  const { temp, env } = isolatedHome("hv-e2e-gallery-selects-");
  // The browser hand-off ("사이트 열기", "셀렉 다운로드", "열기") is noted, not carried out.
  const opener = fakeFileManager(temp);
  env.PATH = `${opener.bin}:${env.PATH}`;
  const opened = () => (existsSync(opener.note) ? readFileSync(opener.note, "utf8") : "");
  const data = join(temp, "gallery-data");
  let server = await startGalleryServer({ data, accounts: [`${EMAIL}:${PASSWORD}`] });
  const made = join(temp, "made");
  execFileSync(maker, [made]);
  const settings = join(temp, "config", "halvane");
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, "deliver.json"), JSON.stringify({ server: server.url }));
  const plain = join(temp, "Copied");
  const capture = join(plain, "Capture");
  mkdirSync(capture, { recursive: true });
  for (const p of PHOTOS) writeFileSync(join(capture, p), readFileSync(join(made, p)));
  const png = execFileSync("convert", ["-size", "8x8", "xc:red", "png:-"]);

  // The gallery of the three photos, two of them chosen by the client, and submitted.
  const photographer = (await api(server.url, "POST", "/api/v2/auth/login", { json: { email: EMAIL, password: PASSWORD, device: "e2e" } })).token;
  const gal = await api(server.url, "POST", "/api/v2/galleries", { token: photographer, json: { title: "Wed", sessionName: "Wed", client: { name: "Kim", email: "kim@example.com", phone: PHONE }, maxSelects: null } });
  for (const [ord, n] of PHOTOS.entries()) await api(server.url, "PUT", `/api/v2/galleries/${gal.id}/photos/${photoIdOf(n)}/thumb?name=${n}&ord=${ord}`, { token: photographer, bytes: png });
  const client = (await api(server.url, "POST", "/api/v2/client/login", { json: { gallery: gal.id, phone: PHONE } })).token;
  for (const n of ["dawn.jpg", "square.jpg"]) await api(server.url, "PUT", `/api/v2/client/photos/${photoIdOf(n)}`, { token: client, json: { selected: true, comment: `${n} please` } });
  await api(server.url, "POST", "/api/v2/client/submit", { token: client });

  const host = startHost(env, ["--test-routes", "--", capture]);
  let browser;
  try {
    const addr = await host.address;
    const route = testRoute(addr);
    const app = await openApp(addr.url);
    browser = app.browser;
    const { page, errors } = app;
    page.setDefaultTimeout(120000);
    const status = () => page.evaluate(() => document.querySelector(".export-status")?.textContent ?? "");
    const dialog = page.locator("[data-testid=dialog]");

    // 1. Signed in, the deep link attaches the folder and the submitted choices are delivered.
    await page.click(`[data-testid=browser] [data-path="${join(capture, "dawn.jpg")}"]`, { timeout: 30000 });
    await signIn(page, EMAIL, PASSWORD);
    await route("dialog", { answers: [plain] });
    await route("open", { uris: [`halvane://gallery/link?id=${gal.id}&name=Copied`] });
    const linkOf = () => (existsSync(join(settings, "sessionGalleries.json")) ? JSON.parse(readFileSync(join(settings, "sessionGalleries.json"), "utf8"))[plain] : null);
    await waitFor("the folder linked", async () => linkOf()?.id === gal.id, 120000);
    await waitFor("the choices delivered", async () => (await status()).startsWith("셀렉 완료: 2장을 Selects에 현상"), 300000);
    await page.waitForSelector("[data-testid=gal-deliver]", { timeout: 30000 });

    // 2. "셀렉 완료 사진 받기" with a selected photo gone from the folder: the question names it;
    // "셀렉 다운로드" opens the gallery's editor page, "원본 폴더 선택" develops it from there.
    rmSync(join(capture, "dawn.jpg"));
    // The open folder's listing is one of the places the delivery looks: it must have caught up.
    await page.waitForSelector(`[data-testid=browser] [data-path="${join(capture, "dawn.jpg")}"]`, { state: "detached", timeout: 60000 });
    const missingQuestion = async () => {
      await page.click("[data-testid=gal-deliver]");
      await dialog.getByText("이 세션에서 원본을 찾지 못한 사진이 1장 있어요").waitFor({ timeout: 240000 });
      const names = await dialog.locator(".modal-detail li").allTextContents();
      if (names.join() !== "dawn.jpg") fail(`the missing photos are listed as ${names}`);
    };
    await openExportTab(page);
    await page.waitForSelector("[data-testid=gal-deliver]", { timeout: 30000 });
    await missingQuestion();
    await shot(page, "galleries-missing.png");
    await dialog.getByRole("button", { name: "셀렉 다운로드" }).click();
    await waitFor("the editor page opened", async () => opened().includes(`/editor?gallery=${gal.id}`), 120000);
    await missingQuestion();
    await route("dialog", { answers: [made] });
    await dialog.getByRole("button", { name: "원본 폴더 선택" }).click();
    await waitFor("the original developed", async () => (await status()).startsWith("원본 폴더에서 찾은 1장을 Selects에 현상"), 240000);
    if (linkOf()?.originals !== made) fail(`the link keeps the originals folder as ${linkOf()?.originals}`);

    // 3. "다른 갤러리": another gallery of the account (made on the server, the client hearts a
    // photo of this folder and one it lacks, and submits), and each of its buttons.
    const otherPhone = "010-4444-5555";
    const other = await api(server.url, "POST", "/api/v2/galleries", { token: photographer, json: { title: "Other", sessionName: "Other", client: { name: "Park", email: "park@example.com", phone: otherPhone }, maxSelects: null } });
    const ghost = "ghost-photo";
    for (const [ord, [id, n]] of [[photoIdOf("dusk.jpg"), "dusk.jpg"], [ghost, "ghost.jpg"]].entries()) {
      await api(server.url, "PUT", `/api/v2/galleries/${other.id}/photos/${id}/thumb?name=${n}&ord=${ord}`, { token: photographer, bytes: png });
    }
    const otherClient = (await api(server.url, "POST", "/api/v2/client/login", { json: { gallery: other.id, phone: otherPhone } })).token;
    for (const id of [photoIdOf("dusk.jpg"), ghost]) await api(server.url, "PUT", `/api/v2/client/photos/${id}`, { token: otherClient, json: { selected: true } });
    await api(server.url, "POST", "/api/v2/client/submit", { token: otherClient });
    const others = '.sec[data-key="gallery-others"]';
    if (!(await page.locator(others).evaluate((el) => el.classList.contains("open")))) await page.click(`${others} .sec-h`);
    await page.locator(others).getByRole("button", { name: "새로 고침" }).click();
    const card = (title) => page.locator("[data-testid=gal-other]", { hasText: title });
    const press = (title, name) => card(title).getByRole("button", { name, exact: true }).click();
    await card("Other").waitFor({ timeout: 30000 });
    await shot(page, "galleries-others.png");
    // Its picks into this folder: the green label, and the photo the folder lacks named.
    await press("Other", "셀렉 가져오기");
    await dialog.getByText("고객 셀렉 2장을 가져왔어요 (초록 태그).").waitFor({ timeout: 30000 });
    const notice = await dialog.locator(".modal-h").textContent();
    if (!notice.includes("지금 폴더에 없는 파일 1개: ghost.jpg")) fail(`the import notice reads ${JSON.stringify(notice)}`);
    await dialog.getByRole("button", { name: "확인" }).click();
    await waitFor("the imported pick", async () => sidecarOf(join(capture, "dusk.jpg"))?.meta?.label === "green", 120000);
    // The chosen photo added to it through the upload queue.
    await page.click(`[data-testid=browser] [data-path="${join(capture, "dusk.jpg")}"]`);
    await press("Other", "+1장 추가");
    await waitFor("the added photo on the server", async () => rows(data, "select * from photo_files where gallery = ? and kind = 'full'", other.id).length === 1, 240000);
    // Its page, in the page's language.
    await press("Other", "열기");
    await waitFor("the gallery page opened", async () => opened().includes(`/g/${other.id}/login?lang=ko`), 120000);
    // Its invitation: on the clipboard, or shown when there is none.
    await press("Other", "안내문 복사");
    await waitFor("the invitation copied", async () => (await status()).includes("클립보드에 복사했어요") || (await dialog.count()) > 0, 120000);
    if (await dialog.count()) {
      if (!(await dialog.textContent()).includes("Other")) fail("the invitation shown is not the gallery's");
      await dialog.getByRole("button", { name: "확인" }).click();
    }
    await press("Other", "다시 열기");
    await waitFor("the gallery reopened", async () => rows(data, "select submitted_at from galleries where id = ?", other.id)[0].submitted_at === null, 120000);
    // This session let go of its gallery ("연결 끊기"), then linked to the other one.
    await page.locator('.sec[data-key="gallery-client"]').getByRole("button", { name: "연결 끊기" }).click();
    await dialog.getByRole("button", { name: "끊기" }).click();
    await waitFor("the session unlinked", async () => !linkOf(), 120000);
    await press("Other", "이 세션에 연결");
    await waitFor("the session linked to the other gallery", async () => linkOf()?.id === other.id, 120000);
    // The first gallery, now among the others, deleted from the server after the question.
    await press(gal.title, "삭제");
    await dialog.getByRole("button", { name: "삭제" }).click();
    await waitFor("the gallery deleted", async () => rows(data, "select id from galleries").map((g) => g.id).join() === other.id, 120000);

    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e galleries-selects: ok");
  } catch (e) {
    if (browser) await browser.contexts()[0]?.pages()[0]?.screenshot({ path: join(process.argv[3] ? resolve(process.argv[3]) : temp, "galleries-selects-failed.png") }).catch(() => undefined);
    throw e;
  } finally {
    await server.stop().catch(() => undefined);
    await closeApp(browser, host, temp);
  }
}

runCheck("galleries-selects", main);
