// What the client-gallery checks share: the gallery server's rows, its requests played by the
// test (the photographer's and the client's side), and the sign-in under "고급".
import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fail, root } from "./harness.mjs";

const require = createRequire(join(root, "tools", "gallery-server", "package.json"));
const Database = require("better-sqlite3");

/** Rows of the gallery server's database in `data`, read while it runs. */
export const rows = (data, sql, ...args) => {
  const db = new Database(join(data, "gallery.sqlite"), { readonly: true, fileMustExist: true });
  try {
    return db.prepare(sql).all(...args);
  } finally {
    db.close();
  }
};

/** One request to the gallery server; a failing answer fails the check. */
export async function api(base, method, path, { token, json, bytes } = {}) {
  const headers = {};
  if (token) headers.authorization = `Bearer ${token}`;
  let body;
  if (json !== undefined) {
    headers["content-type"] = "application/json";
    body = JSON.stringify(json);
  } else if (bytes) body = bytes;
  const r = await fetch(base + path, { method, headers, body });
  const text = await r.text();
  if (!r.ok) fail(`${method} ${path}: ${r.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/** The headless host's test routes ("open", "menu", "dialog"), given its address. */
export const testRoute = (addr) => async (action, body) => {
  const r = await fetch(`http://127.0.0.1:${addr.port}/test/${action}`, { method: "POST", headers: { "x-hv-token": addr.token, "content-type": "application/json" }, body: JSON.stringify(body) });
  if (!r.ok) fail(`/test/${action}: ${r.status} ${await r.text()}`);
};

/** Screenshots into `folder` when one was given. */
export const shooter = (folder) => async (page, name) => {
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, name) });
};

export async function openExportTab(page) {
  await page.click(".tp-tab[data-tab=export]");
  await page.waitForSelector('.sec[data-key="gallery-others"]');
}

/** Signs in under "고급" of "다른 갤러리" (the section opened when it is closed). */
export async function signIn(page, email, password) {
  await openExportTab(page);
  const others = '.sec[data-key="gallery-others"]';
  if (!(await page.locator(others).evaluate((el) => el.classList.contains("open")))) await page.click(`${others} .sec-h`);
  await page.click("[data-testid=gal-advanced]");
  await page.fill("[data-testid=gal-email]", email);
  await page.fill("[data-testid=gal-password]", password);
  await page.click("[data-testid=gal-signin]");
  await page.waitForSelector("[data-testid=gal-who]");
}
