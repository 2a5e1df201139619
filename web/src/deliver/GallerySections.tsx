// The export tab's client-gallery sections: the open session's gallery with its client, and
// the account's other galleries with the service address and the sign-in under "고급".

import { useEffect, useRef, useState } from "react";
import { api } from "../core/api";
import { confirmBox, notify } from "../frame/dialogs";
import { useLang } from "../i18n";
import { Section } from "../panels/Section";
import { Toggle } from "../panels/controls/Small";
import { useStore } from "../store";
import { errorText } from "../store/context";
import { cardClient, invalidFields, loadSessionClient, saveSessionClient, type ClientContact } from "../export/sessionClients";
import { defaultServer, GalleryClient, galleryServer, useDeliver } from "./client";
import { copyInvite, deliverWithQuestions, expiryBadge, shake, shortDate, statusLine, useGalleries, withPhoneQuestion } from "./flows";
import type { Gallery } from "./galleryTypes";
import { inviteText, withLang } from "./invite";
import { newLink, setSessionLink, useSessionGallery } from "./links";
import { clearQueue, pendingFor, setQueuePaused, useUploadQueue } from "./queue";
import { activeUploadRecipe, uploadSelected } from "./process";
import { importSelection, pullSelections } from "./selections";
import { tokens } from "./tokens";
import { createSessionGallery, watchSession } from "./watch";

const EMPTY: ClientContact = { name: "", email: "", phone: "" };
const sameCard = (a: ClientContact, b: ClientContact) => a.name === b.name && a.email === b.email && a.phone === b.phone;

function useRefreshOnShow(): void {
  const link = useSessionGallery((s) => s.link?.id);
  const server = useDeliver((s) => s.cfg.server);
  useEffect(() => {
    void useGalleries.getState().refresh();
  }, [link, server]);
}

function ContactForm({ card, set, refs }: { card: ClientContact; set: (c: ClientContact) => void; refs: React.MutableRefObject<Record<string, HTMLInputElement | null>> }) {
  const row = (key: keyof ClientContact, label: string) => (
    <label className="sec-row gal-field">
      <span className="sec-label">{label}</span>
      <input data-testid={`gal-client-${key}`} ref={(el) => void (refs.current[key] = el)} value={card[key]} onChange={(e) => set({ ...card, [key]: e.target.value })} />
    </label>
  );
  return (
    <>
      {row("name", "고객 이름")}
      {row("email", "이메일")}
      {row("phone", "전화번호")}
    </>
  );
}

function QueueRow({ gid }: { gid: string }) {
  const q = useUploadQueue();
  const n = pendingFor(q, gid);
  if (!n && !q.running) return null;
  const text = q.paused ? `일시정지 · 남은 ${n}장` : q.running ? `올리는 중 · 남은 ${n}장` : `남은 ${n}장`;
  return (
    <div className="gal-queue" data-testid="gal-queue">
      <span>{text}</span>
      {q.paused || !q.running ? (
        <button data-testid="gal-resume" onClick={() => void setQueuePaused(false)}>
          이어 올리기
        </button>
      ) : (
        <button onClick={() => void setQueuePaused(true)}>일시정지</button>
      )}
      {!q.running && n ? (
        <button
          onClick={() =>
            void confirmBox(`남은 ${n}장을 올리지 않을까요?`, "빼기").then((ok) => {
              if (ok) void clearQueue(gid);
            })
          }
        >
          남은 업로드 지우기
        </button>
      ) : null}
      {q.lastError ? <div className="gal-error">{q.lastError}</div> : null}
    </div>
  );
}

export function ClientGallerySection() {
  useLang((s) => s.lang);
  useRefreshOnShow();
  const session = useStore((s) => s.session);
  const selected = useStore((s) => s.selected);
  const link = useSessionGallery((s) => s.link);
  const watchedRoot = useSessionGallery((s) => s.root);
  const { list, error: listError, who } = useGalleries();
  const root = session?.root ?? null;
  const gallery = link && list ? (list.find((g) => g.id === link.id) ?? null) : null;
  const [saved, setSaved] = useState<ClientContact>(EMPTY);
  const [card, setCard] = useState<ClientContact>(EMPTY);
  const [maxSelects, setMaxSelects] = useState(0);
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  const [reset, setReset] = useState(false);
  const refs = useRef<Record<string, HTMLInputElement | null>>({});
  const maxTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!root) return;
    let live = true;
    void loadSessionClient(root).then((c) => {
      if (!live) return;
      setSaved(c);
      setCard(cardClient(c, gallery?.client));
    });
    return () => {
      live = false;
    };
  }, [root, gallery?.client?.name, gallery?.client?.email]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => setMaxSelects(gallery?.maxSelects ?? 0), [gallery?.id, gallery?.maxSelects]);

  if (!root) return null;
  const run = async (what: string, fn: () => Promise<unknown>) => {
    setBusy(what);
    setError("");
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy("");
    }
    // The gallery's counts and state follow what was just done.
    await useGalleries.getState().refresh();
  };
  const valid = (): boolean => {
    const bad = invalidFields(card);
    if (bad.length) shake(refs.current[bad[0]]);
    return !bad.length;
  };
  const client = () => new GalleryClient();
  const refresh = () => useGalleries.getState().refresh();

  const create = () =>
    void run("셀렉 갤러리를 만드는 중…", async () => {
      if (!valid()) return;
      const g = await withPhoneQuestion(
        (replacePhone) => createSessionGallery(root, session?.name ?? "", { title: session?.name || root, client: { ...card, replacePhone }, maxSelects: maxSelects || null }),
        !!card.email,
      );
      if (!g) return;
      await saveSessionClient(root, card).catch(() => undefined);
      setSaved(card);
      await refresh();
      await copyInvite(inviteText(g));
    });

  const saveClient = () =>
    void run("", async () => {
      if (!link || !valid()) return;
      const done = await withPhoneQuestion((replacePhone) => client().update(link.id, { client: { ...card, replacePhone, resetPassword: reset || undefined } }), !!card.email);
      if (!done) return;
      await saveSessionClient(root, card).catch(() => undefined);
      setSaved(card);
      setReset(false);
      await refresh();
    });

  const changeMax = (v: number) => {
    setMaxSelects(v);
    if (!link) return;
    if (maxTimer.current) clearTimeout(maxTimer.current);
    maxTimer.current = setTimeout(() => void run("", () => client().update(link.id, { maxSelects: v || null }).then(refresh)), 600);
  };

  const signedOut = !who;
  const gc = gallery?.client;
  const differs = !!gallery && (reset || !sameCard(card, { name: gc?.name ?? "", email: gc?.email ?? "", phone: gc?.phone ?? saved.phone }));
  const recipe = activeUploadRecipe();
  const n = selected.length;
  const lang = link?.lang || useLang.getState().lang;

  return (
    <Section title="고객 갤러리" id="gallery-client">
      {signedOut ? <div className="sec-help">갤러리 서비스에 로그인해 주세요 (다른 갤러리 → 고급)</div> : null}
      <ContactForm card={card} set={setCard} refs={refs} />
      {!link ? (
        <>
          <div className="sec-row">
            <Toggle label={busy || "클라우드 셀렉 만들기"} value={!!busy} disabled={signedOut || !!busy} onChange={(v) => v && create()} />
          </div>
          <label className="sec-row gal-field">
            <span className="sec-label">셀렉 수</span>
            <input type="number" min={0} value={maxSelects} onChange={(e) => setMaxSelects(Math.max(0, Number(e.target.value) || 0))} />
            <span className="sec-label">{maxSelects ? "" : "제한 없음"}</span>
          </label>
        </>
      ) : !gallery ? (
        <div className="sec-help">갤러리 정보를 불러오는 중…</div>
      ) : (
        <>
          {differs ? (
            <div className="sec-row">
              <button data-testid="gal-save-client" onClick={saveClient}>
                고객 정보 저장
              </button>
              {reset ? <span className="sec-label">저장하면 고객 비밀번호가 이 연락처로 돌아가요</span> : null}
            </div>
          ) : null}
          <label className="sec-row gal-field">
            <span className="sec-label">셀렉 수</span>
            <input type="number" min={0} value={maxSelects} onChange={(e) => changeMax(Math.max(0, Number(e.target.value) || 0))} />
            <span className="sec-label">{maxSelects ? "" : "제한 없음"}</span>
          </label>
          <div className="sec-label gal-status" data-testid="gal-status">
            {statusLine(gallery)}
          </div>
          {gallery.client?.passwordChangedAt ? (
            <div className="sec-row">
              <span className="sec-label">{`고객이 비밀번호를 바꿨어요 · ${shortDate(gallery.client.passwordChangedAt)}`}</span>
              <button className="link" onClick={() => setReset(true)}>
                연락처로 초기화
              </button>
            </div>
          ) : null}
          <GalleryCard g={gallery} />
          <QueueRow gid={gallery.id} />
          <div className="sec-row">
            <Toggle
              label="고객 셀렉 자동 반영 (1분마다)"
              value={link.auto.selections}
              onChange={(v) =>
                void setSessionLink(root, { ...link, auto: { ...link.auto, selections: v } }).then(() => (watchedRoot ? watchSession(watchedRoot) : undefined))
              }
            />
          </div>
          <div className="sec-row">
            <button disabled={!n || !recipe} onClick={() => void run("", () => uploadSelected(gallery.id, [...useStore.getState().selected]))}>
              {`선택한 ${n}장 올리기`}
            </button>
            <button data-testid="gal-pull" onClick={() => void run("", () => pullSelections(false))}>
              셀렉 가져오기
            </button>
            <button onClick={() => void copyInvite(inviteText(gallery, lang))}>안내문 복사</button>
            <button onClick={() => void api.openUrl(withLang(gallery.loginUrl || gallery.url || "", lang)).catch((e: unknown) => setError(errorText(e)))}>사이트 열기</button>
          </div>
          {gallery.submittedAt ? (
            <div className="sec-row">
              <button className="primary" data-testid="gal-deliver" onClick={() => void run("", () => deliverWithQuestions(root))}>
                셀렉 완료 사진 받기
              </button>
              <button onClick={() => void run("", () => client().update(gallery.id, { reopen: true }).then(refresh))}>다시 열기</button>
            </div>
          ) : null}
          <div className="sec-row">
            <button
              onClick={() =>
                void confirmBox("이 세션과 갤러리의 연결을 끊을까요? 갤러리와 고객 셀렉은 그대로 남아요.", "끊기").then((ok) => (ok ? setSessionLink(root, null) : undefined))
              }
            >
              연결 끊기
            </button>
          </div>
        </>
      )}
      {error || listError ? <div className="gal-error" data-testid="gal-error">{error || listError}</div> : null}
    </Section>
  );
}

function GalleryCard({ g }: { g: Gallery }) {
  const expiry = expiryBadge(g.expiresAt);
  const soon = !!g.expiresAt && g.expiresAt - Date.now() <= 7 * 86_400_000;
  const extend = (days: number) => void new GalleryClient().update(g.id, { extendDays: days }).then(() => useGalleries.getState().refresh());
  return (
    <div className="gal-card" data-testid="gal-card">
      <div className="gal-title">
        <b>{g.title}</b>
        {expiry ? <span className="gal-badge warn">{expiry}</span> : null}
        <span className="gal-badge">{g.submittedAt ? "선택 완료" : "공유 중"}</span>
      </div>
      <div className="sec-label">
        {`${g.photoCount}장`}
        {g.expiresAt ? ` · ${shortDate(g.expiresAt)}` : ""}
      </div>
      {soon ? (
        <div className="sec-row">
          <button onClick={() => extend(7)}>{`+${7}일`}</button>
          <button onClick={() => extend(30)}>{`+${30}일`}</button>
        </div>
      ) : null}
    </div>
  );
}

function SignIn() {
  const server = useDeliver((s) => s.cfg.server);
  const who = useGalleries((s) => s.who);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const signIn = async () => {
    setError("");
    try {
      await tokens().signIn(galleryServer(), email.trim(), password);
      setPassword("");
      await useGalleries.getState().refresh();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <div className="gal-advanced">
      <label className="sec-row gal-field">
        <span className="sec-label">서버</span>
        <input data-testid="gal-server" value={server} placeholder={defaultServer() || "https://"} onChange={(e) => useDeliver.getState().patch({ server: e.target.value })} />
      </label>
      {who ? (
        <div className="sec-row">
          <span className="sec-label" data-testid="gal-who">{`로그인: ${who}`}</span>
          <button onClick={() => void tokens().signOut().then(() => useGalleries.getState().refresh())}>로그아웃</button>
        </div>
      ) : (
        <>
          <label className="sec-row gal-field">
            <span className="sec-label">이메일</span>
            <input data-testid="gal-email" value={email} onChange={(e) => setEmail(e.target.value)} />
          </label>
          <label className="sec-row gal-field">
            <span className="sec-label">비밀번호</span>
            <input data-testid="gal-password" type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void signIn()} />
          </label>
          <div className="sec-row">
            <button data-testid="gal-signin" disabled={!email.trim() || !password || !galleryServer()} onClick={() => void signIn()}>
              로그인
            </button>
          </div>
        </>
      )}
      {error ? <div className="gal-error">{error}</div> : null}
    </div>
  );
}

export function OtherGalleriesSection() {
  useLang((s) => s.lang);
  const { list, who } = useGalleries();
  const link = useSessionGallery((s) => s.link);
  const root = useStore((s) => s.session?.root ?? null);
  const selected = useStore((s) => s.selected);
  const [advanced, setAdvanced] = useState(false);
  const [error, setError] = useState("");
  const others = (list ?? []).filter((g) => g.id !== link?.id);
  const act = (fn: () => Promise<unknown>) => {
    setError("");
    void fn()
      .then(() => useGalleries.getState().refresh())
      .catch((e: unknown) => setError(errorText(e)));
  };
  const importInto = async (g: Gallery) => {
    const full = await new GalleryClient().get(g.id);
    const r = await importSelection(full.selections ?? [], full.photos ?? []);
    useStore.setState({ filterLabel: r.selected ? "green" : null });
    let text = `고객 셀렉 ${r.selected}장을 가져왔어요 (초록 태그).`;
    if (r.missing.length) text += `\n지금 폴더에 없는 파일 ${r.missing.length}개: ${r.missing.slice(0, 5).join(", ")}`;
    await notify(text);
  };
  return (
    <Section title="다른 갤러리" id="gallery-others" defaultOpen={false}>
      <div className="sec-row">
        <button onClick={() => act(() => useGalleries.getState().refresh())}>새로 고침</button>
      </div>
      {who && !others.length ? <div className="sec-help">다른 갤러리가 없어요.</div> : null}
      {others.map((g) => {
        const expiry = expiryBadge(g.expiresAt);
        const expired = !!g.expiresAt && g.expiresAt <= Date.now();
        return (
          <div className="gal-card" key={g.id} data-testid="gal-other">
            <div className="gal-title">
              <b>{g.title}</b>
              {expiry ? <span className="gal-badge warn">{expiry}</span> : null}
              {g.submittedAt ? <span className="gal-badge">선택 완료</span> : !expired ? <span className="gal-badge">공유 중</span> : null}
            </div>
            <div className="sec-label">
              {[g.client?.name, `${g.photoCount}장`, `셀렉 ${g.selectedCount}${g.maxSelects ? `/${g.maxSelects}` : ""}`, shortDate(g.expiresAt)].filter(Boolean).join(" · ")}
            </div>
            <div className="sec-row">
              <button onClick={() => void copyInvite(inviteText(g))}>안내문 복사</button>
              <button onClick={() => act(() => api.openUrl(withLang(g.loginUrl || g.url || "", useLang.getState().lang)))}>열기</button>
              <button onClick={() => act(() => importInto(g))}>셀렉 가져오기</button>
              <button disabled={!selected.length || !activeUploadRecipe()} onClick={() => act(() => uploadSelected(g.id, [...useStore.getState().selected]))}>
                {`+${selected.length}장 추가`}
              </button>
              {root && !link ? (
                <button
                  onClick={() =>
                    act(async () => {
                      const owner = await tokens().account(galleryServer());
                      await setSessionLink(root, { ...newLink(g.id, owner, g.title), client: g.client?.name ?? "" });
                    })
                  }
                >
                  이 세션에 연결
                </button>
              ) : null}
              {g.submittedAt ? <button onClick={() => act(() => new GalleryClient().update(g.id, { reopen: true }))}>다시 열기</button> : null}
              <button
                onClick={() =>
                  act(async () => {
                    if (await confirmBox(`${g.title}\n갤러리와 올린 사진을 서버에서 삭제할까요? 고객도 더 이상 볼 수 없어요.`, "삭제")) await new GalleryClient().remove(g.id);
                  })
                }
              >
                삭제
              </button>
            </div>
          </div>
        );
      })}
      {error ? <div className="gal-error">{error}</div> : null}
      <div className="sec-row">
        <button className={advanced ? "on" : ""} data-testid="gal-advanced" onClick={() => setAdvanced(!advanced)}>
          고급
        </button>
      </div>
      {advanced ? <SignIn /> : null}
    </Section>
  );
}
