// "이 색 보정을 LUT로 내보내기": the current photo's colour grade written as a .cube file into
// its output folder, then shown in the file manager.

import { api } from "../core/api";
import type { Adjust } from "../develop/adjust";
import { outputFolder } from "../export/outputFolder";
import { renderForPrint } from "../export/renderForPrint";
import { useStore } from "../store";
import { CUBE_BLOCK, CUBE_N, CUBE_W, cubeName, cubeText, neutralGrade } from "./cube";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const lastThree = (path: string) => path.split("/").filter(Boolean).slice(-3).join("/");

/** The .cube text of a record's colour grade. */
export async function cubeOf(record: Adjust, name: string): Promise<string> {
  const hald = await api.lutHald(CUBE_N, CUBE_BLOCK);
  const [shot] = await renderForPrint([hald], CUBE_W, undefined, () => neutralGrade(record));
  return cubeText(name, shot.rgb, shot.w, shot.h);
}

/** Exports the current photo's grade; the status says where it went or why not. */
export async function exportCube(): Promise<string | null> {
  const s = useStore.getState();
  const path = s.current;
  const record = path ? s.sidecars[path]?.adjust : null;
  if (!path || !record) {
    s.say("사진을 먼저 선택하세요");
    return null;
  }
  try {
    const name = cubeName(path);
    const text = await cubeOf(record, name);
    const target = `${outputFolder(path, null, s.session)}/LUT/${name}.cube`;
    const written = (await api.writeCube(target, text)).path || target;
    useStore.getState().say(`LUT를 저장했어요: ${lastThree(written)} (지역 보정·선명도 등은 LUT에 담기지 않아요)`);
    void api.reveal(written).catch(() => undefined);
    return written;
  } catch (e) {
    useStore.getState().say(`LUT 내보내기 실패: ${message(e)}`);
    return null;
  }
}
