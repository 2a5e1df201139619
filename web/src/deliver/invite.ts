// The invitation text a photographer sends the client, in the client's language.

import { useLang } from "../i18n/lang";
import { galleryServer } from "./client";
import type { Gallery } from "./galleryTypes";

type Key = "ready" | "pick" | "addr" | "id" | "pw" | "email" | "phone";

// Texts for the client, not for this page: each language is written out here, as the
// photographer may send it in a language other than their own.
const TEXTS: Record<string, Record<Key, string>> = {
  ko: {
    ready: "{t} 사진이 준비됐어요.",
    pick: "마음에 드는 사진에 하트를 눌러 주세요.",
    addr: "주소",
    id: "아이디",
    pw: "비밀번호: 따로 알려 드린 비밀번호",
    email: "이메일",
    phone: "연락처: 촬영 때 알려 주신 휴대폰 번호",
  },
  en: {
    ready: "Your photos from {t} are ready.",
    pick: "Tap the heart on the ones you like.",
    addr: "Address",
    id: "ID",
    pw: "Password: the one we sent you separately",
    email: "E-mail",
    phone: "Phone: the mobile number you gave us at the shoot",
  },
  zh: {
    ready: "{t}的照片已经准备好了。",
    pick: "请给喜欢的照片点爱心。",
    addr: "网址",
    id: "账号",
    pw: "密码：另行告知的密码",
    email: "邮箱",
    phone: "手机号：拍摄时告诉我们的手机号码",
  },
  ja: {
    ready: "{t}の写真の準備ができました。",
    pick: "気に入った写真にハートを付けてください。",
    addr: "アドレス",
    id: "ID",
    pw: "パスワード：別途お知らせしたパスワード",
    email: "メールアドレス",
    phone: "電話番号：撮影時にお伝えいただいた携帯電話番号",
  },
};

/** The address with its `lang` query set; a text that is not an address comes back unchanged. */
export function withLang(url: string, lang: string): string {
  try {
    const u = new URL(url);
    u.searchParams.set("lang", lang);
    return u.toString();
  } catch {
    return url;
  }
}

export function inviteText(gallery: Pick<Gallery, "title" | "client" | "loginUrl" | "url">, lang: string = useLang.getState().lang, base: string = galleryServer()): string {
  const t = TEXTS[lang] ?? TEXTS.ko;
  const address = withLang(gallery.loginUrl || `${base}/`, lang);
  const ready = t.ready.replace("{t}", gallery.title);
  const c = gallery.client;
  if (c?.loginId) return [`${ready} ${t.pick}`, `${t.addr}: ${address}`, `${t.id}: ${c.loginId}`, t.pw].join("\n");
  if (c?.email) return [`${ready} ${t.pick}`, `${t.addr}: ${address}`, `${t.email}: ${c.email}`, t.phone].join("\n");
  return [ready, withLang(gallery.url ?? "", lang)].join("\n");
}
