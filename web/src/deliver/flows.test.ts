import { describe, expect, it } from "vitest";
import { GalleryError } from "./client";
import { expiryBadge, statusLine, withPhoneQuestion } from "./flows";

const clash = () => new GalleryError("client_phone_mismatch", "phone differs", 409, { client: { phoneTail: "5678" } });

describe("the phone question", () => {
  it("asks with the known phone's tail and repeats with replacePhone on yes", async () => {
    const calls: boolean[] = [];
    const asked: string[] = [];
    const run = async (replace: boolean) => {
      calls.push(replace);
      if (!replace) throw clash();
      return "made";
    };
    expect(await withPhoneQuestion(run, true, async (t) => (asked.push(t), true))).toBe("made");
    expect(calls).toEqual([false, true]);
    expect(asked).toEqual(["이 이메일의 기존 고객(연락처 끝 5678)과 연락처가 달라요. 새 연락처로 바꿀까요?"]);
    expect(await withPhoneQuestion(run, true, async () => false)).toBeNull();
  });

  it("passes other failures and a client without an e-mail on", async () => {
    await expect(withPhoneQuestion(async () => Promise.reject(clash()), false, async () => true)).rejects.toMatchObject({ code: "client_phone_mismatch" });
    await expect(withPhoneQuestion(async () => Promise.reject(new GalleryError("bad", "no", 400)), true, async () => true)).rejects.toMatchObject({ code: "bad" });
  });
});

describe("gallery badges and status", () => {
  const now = Date.UTC(2026, 0, 10);
  const day = 86_400_000;
  it.each([
    [null, ""],
    [now - 1, "만료"],
    [now + day / 2, "하루 안에 만료"],
    [now + 2.5 * day, "3일 남음"],
    [now + 8 * day, ""],
  ])("expiry %s → %s", (at, want) => {
    expect(expiryBadge(at, now)).toBe(want);
  });

  it("says where the selection stands, with downloads when the service reports them", () => {
    const g = { id: "g", title: "T", photoCount: 3, selectedCount: 0 };
    expect(statusLine(g)).toBe("셀렉 대기");
    expect(statusLine({ ...g, selectedCount: 2, maxSelects: 5, downloadedAt: null })).toBe("셀렉 중 2/5 · 다운로드 안 함");
    expect(statusLine({ ...g, selectedCount: 2 })).toBe("셀렉 중 2");
  });
});
