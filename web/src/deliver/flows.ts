// The steps the gallery screens and the new-session dialog share: signing in state, the list
// of the account's galleries, the phone-conflict question, copying the invitation, and
// delivering the selects with the questions about missing originals.

import { create } from "zustand";
import { api } from "../core/api";
import { choose, confirmBox, notify } from "../frame/dialogs";
import { useStore } from "../store";
import { errorText } from "../store/context";
import { folderOf } from "../store/address";
import { editorUrl, GalleryClient, GalleryError, galleryServer } from "./client";
import type { Gallery } from "./galleryTypes";
import { useSessionGallery } from "./links";
import { onQueueRun } from "./queue";
import { deliverSelects, type DeliverResult } from "./selections";
import { tokens } from "./tokens";
import { toast } from "../frame/toasts";
import type { ClientContact } from "../export/sessionClients";
import { inviteText } from "./invite";
import { createSessionGallery } from "./watch";

interface GalleriesState {
  list: Gallery[] | null;
  error: string;
  who: string;
  refresh: () => Promise<void>;
}

let refreshing: Promise<void> | null = null;

export const useGalleries = create<GalleriesState>()((set) => ({
  list: null,
  error: "",
  who: "",
  refresh: () =>
    (refreshing ??= (async () => {
      const base = galleryServer();
      const who = await tokens().who(base).catch(() => "");
      if (!who) {
        set({ list: null, who: "", error: "" });
        return;
      }
      try {
        set({ list: await new GalleryClient(base).list(), who, error: "" });
      } catch (e) {
        set({ who, error: errorText(e) });
      }
    })().finally(() => {
      refreshing = null;
    })),
}));

onQueueRun(() => void useGalleries.getState().refresh());

/** Runs a create or update of a client; a known e-mail with another phone asks before replacing it. */
export async function withPhoneQuestion<T>(run: (replacePhone: boolean) => Promise<T>, hasEmail: boolean, ask: (text: string) => Promise<boolean> = (t) => confirmBox(t, "바꾸기")): Promise<T | null> {
  try {
    return await run(false);
  } catch (e) {
    if (!(e instanceof GalleryError) || e.code !== "client_phone_mismatch" || !hasEmail) throw e;
    const tail = (e.extra.client as { phoneTail?: unknown } | undefined)?.phoneTail;
    const known = typeof tail === "string" && tail ? "(연락처 끝 " + tail + ")" : "";
    const text = `이 이메일의 기존 고객${known}과 연락처가 달라요. 새 연락처로 바꿀까요?`;
    if (!(await ask(text))) return null;
    return run(true);
  }
}

/** Copies a text: the system clipboard, else the web view's; when both fail the text is shown. */
export async function copyInvite(text: string): Promise<void> {
  const say = useStore.getState().say;
  try {
    await api.copyText(text);
    say("클립보드에 복사했어요");
    return;
  } catch {
    /* the web view's clipboard next */
  }
  try {
    await navigator.clipboard.writeText(text);
    say("클립보드에 복사했어요");
  } catch {
    await notify(text);
  }
}

/** The form field shakes (three times 100 ms) unless the system asks for less motion. */
export function shake(el: HTMLElement | null): void {
  if (!el) return;
  el.focus();
  if (typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches) return;
  el.animate?.([{ transform: "translateX(0)" }, { transform: "translateX(-6px)" }, { transform: "translateX(6px)" }, { transform: "translateX(0)" }], { duration: 100, iterations: 3 });
}

/** "셀렉 완료 사진 받기": delivers, then asks where the originals of missing photos are. */
export async function deliverWithQuestions(root: string): Promise<DeliverResult | null> {
  const link = useSessionGallery.getState().link;
  if (!link) return null;
  let result = await deliverSelects(root);
  let asked = false;
  while (result.missing.length && !asked) {
    asked = true;
    const shown = result.missing.slice(0, 12);
    const list = result.missing.length > 12 ? [...shown, `외 ${result.missing.length - 12}장`] : shown;
    const pick = await choose(`이 세션에서 원본을 찾지 못한 사진이 ${result.missing.length}장 있어요`, ["셀렉 다운로드", "원본 폴더 선택"], list);
    if (pick === 0) {
      await api.openUrl(editorUrl(link.id)).catch((e: unknown) => useStore.getState().say(errorText(e)));
      return result;
    }
    if (pick !== 1) return result;
    const start = useSessionGallery.getState().link?.originals || folderOf(root);
    const folder = await api.pickFolder(start, "원본 폴더 선택");
    if (!folder) return result;
    result = await deliverSelects(root, { originals: folder, only: result.missing });
  }
  return result;
}

export const expiryBadge = (expiresAt: number | null | undefined, now = Date.now()): string => {
  if (!expiresAt) return "";
  const left = expiresAt - now;
  if (left <= 0) return "만료";
  if (left <= 86_400_000) return "하루 안에 만료";
  if (left <= 7 * 86_400_000) return `${Math.ceil(left / 86_400_000)}일 남음`;
  return "";
};

export const shortDate = (ms: number | null | undefined): string => (ms ? new Date(ms).toLocaleDateString("ko-KR", { year: "2-digit", month: "numeric", day: "numeric" }) : "");

/** The gallery's status line. */
export function statusLine(g: Gallery): string {
  let s: string;
  if (g.submittedAt) s = `셀렉 완료 · ${shortDate(g.submittedAt)}`;
  else if (g.selectedCount > 0) s = `셀렉 중 ${g.selectedCount}${g.maxSelects ? `/${g.maxSelects}` : ""}`;
  else s = "셀렉 대기";
  if (g.downloadedAt !== undefined) s += " · " + (g.downloadedAt ? `다운로드함 · ${shortDate(g.downloadedAt)}` : "다운로드 안 함");
  return s;
}

/** The new-session dialog's gallery: made with the client's card, its invitation copied; a failure leaves the session as it is. */
export async function makeSessionGallery(root: string, name: string, card: ClientContact, maxSelects: number): Promise<void> {
  const say = useStore.getState().say;
  try {
    const g = await withPhoneQuestion((replacePhone) => createSessionGallery(root, name, { title: name, client: { ...card, replacePhone }, maxSelects: maxSelects || null }), !!card.email);
    if (!g) return;
    await copyInvite(inviteText(g));
    say("셀렉 갤러리를 만들고 고객 안내문을 복사했어요");
  } catch (e) {
    const text = `세션은 만들었어요. 셀렉 갤러리는 만들지 못했어요: ${errorText(e)} — 출력 탭의 고객 갤러리에서 다시 만들 수 있어요`;
    say(text);
    toast(text, { kind: "error", ms: 12000 });
  }
}
