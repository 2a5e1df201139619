// English -> Korean, for the few texts the page itself writes in English.
// The interface table is merged before the extra table; on a repeated text the interface row wins.

export const koInterface: Readonly<Record<string, string>> = {
  "Favorites": "즐겨찾기",
  "images": "장",
  "photos": "장",
};

export const koExtra: Readonly<Record<string, string>> = {
  "(open a folder or create a session)": "(폴더를 열거나 세션을 만드세요)",
};

// English texts the page writes that Chinese and Japanese need beyond the English of en.ts.
export const zhExtra: Readonly<Record<string, string>> = {
  "images": "张",
};

export const jaExtra: Readonly<Record<string, string>> = {
  "images": "枚",
};
