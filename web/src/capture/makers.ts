// What the page knows of camera makers: which maker a camera belongs to, the maker's advice on
// its USB mode, and whether the maker lists a model as able to tether. The lists are the makers'
// own published model lists; a model they do not list is "unknown" and treated as able.

export type Maker = "leica" | "canon" | "nikon" | "sony" | "fujifilm" | "panasonic" | "om" | "pentax" | "sigma" | "hasselblad";

// Tried in order, first match wins: a Leica sold under a Panasonic name is a Leica.
const MAKER_PATTERNS: readonly [RegExp, Maker][] = [
  [/leica/i, "leica"],
  [/canon|\beos\b/i, "canon"],
  [/nikon/i, "nikon"],
  [/sony|\balpha\b|\bilce/i, "sony"],
  [/fuji/i, "fujifilm"],
  [/panasonic|lumix/i, "panasonic"],
  [/olympus|om ?system|om digital|\bom-\d/i, "om"],
  [/pentax|ricoh/i, "pentax"],
  [/sigma/i, "sigma"],
  [/hasselblad/i, "hasselblad"],
];

const MAKER_VENDORS: Readonly<Record<number, Maker>> = {
  0x04a9: "canon",
  0x04b0: "nikon",
  0x054c: "sony",
  0x04cb: "fujifilm",
  0x04da: "panasonic",
  0x07b4: "om",
  0x33a2: "om",
  0x1a98: "leica",
  0x25fb: "pentax",
  0x05ca: "pentax",
  0x1003: "sigma",
};

/** The maker of a camera: its name first, else its USB vendor id. */
export function makerOf(model: string | null | undefined, vendor?: number | null): Maker | null {
  const name = model ?? "";
  for (const [re, maker] of MAKER_PATTERNS) if (re.test(name)) return maker;
  return typeof vendor === "number" ? (MAKER_VENDORS[vendor] ?? null) : null;
}

export interface MakerAdvice {
  label: string;
  usbMode: string;
  tips: readonly string[];
}

export const MAKER_ADVICE: Readonly<Record<Maker, MakerAdvice>> = {
  canon: {
    label: "Canon",
    usbMode: "Canon EOS는 USB 모드 설정이 따로 없어요. 케이블만 꽂으면 돼요.",
    tips: ["무선 설정에서 Wi-Fi·Bluetooth 연결을 꺼 주세요 (켜져 있으면 USB 연결이 막혀요).", "자동 전원 오프를 꺼 두면 촬영 중에 끊기지 않아요."],
  },
  nikon: {
    label: "Nikon",
    usbMode: "카메라 메뉴: 설정 → USB → MTP/PTP (Z 시리즈는 따로 설정 없음)",
    tips: ["스마트폰·PC 무선 연결(SnapBridge, Wi-Fi)을 꺼 주세요.", "자동 전원 오프(대기 타이머)를 길게 두세요."],
  },
  sony: {
    label: "Sony",
    usbMode: "카메라 메뉴: 네트워크 → 전송/원격 → PC 원격 기능 → PC 원격: 켬, 연결 방식: USB (예전 기종: USB 연결 → PC 원격)",
    tips: ["PC 원격 설정 → 정지 이미지 저장 대상: PC+촬영 장치 (원본이 카드에도 남아요).", "다른 모드(대용량 저장, MTP)로 연결되면 사진을 받을 수 없어요."],
  },
  fujifilm: {
    label: "FUJIFILM",
    usbMode: `카메라 메뉴: 셋업(렌치) → 연결 설정 → PC 연결 모드 → "USB 테더 촬영 자동"(USB TETHER SHOOTING AUTO)`,
    tips: [
      "웹캠·카드 리더(USB RAW 변환) 모드로는 사진을 받을 수 없어요.",
      "연결촬영은 X-T5·X-H2·X-S20·X-M5·GFX 같은 지원 기종만 돼요. X100VI·X100V·X-E4·X-T50·X-T30 II는 카메라가 연결촬영을 지원하지 않아요.",
    ],
  },
  panasonic: {
    label: "Panasonic LUMIX",
    usbMode: "카메라 메뉴: 설정 → 입력/출력 → USB 모드 → PC(테더) (예전 기종: PC(PTP))",
    tips: ["Wi-Fi로 연결할 때는 이 창 아래의 Wi-Fi 연결을 쓰세요."],
  },
  om: {
    label: "OM SYSTEM / Olympus",
    usbMode: `케이블을 꽂으면 카메라 화면에서 USB 모드를 고르세요: "RAW/Control" (메뉴: 설정 → USB 모드)`,
    tips: [`"스토리지"나 "MTP"를 고르면 사진을 받을 수 없어요.`],
  },
  leica: {
    label: "Leica",
    usbMode: `카메라 메뉴: USB 모드 → PTP (SL/Q 계열은 "Tethering"이 있으면 그걸로)`,
    tips: ["M 계열은 PC에서 설정을 바꿀 수 없어요. 카메라 셔터로 찍으면 들어와요."],
  },
  pentax: {
    label: "PENTAX / RICOH",
    usbMode: "카메라 메뉴: 설정 → USB 연결 → PTP",
    tips: ["이 기종은 연결 도구가 원격 촬영을 지원하지 않아요. IMAGE Transmitter 2로 찍고 핫 폴더로 받으세요."],
  },
  sigma: {
    label: "SIGMA",
    usbMode: "카메라 메뉴: 시스템 → USB 모드 → 카메라 제어 (Camera Control)",
    tips: ["웹캠(UVC/UAC)이나 대용량 저장 모드로는 사진을 받을 수 없어요."],
  },
  hasselblad: {
    label: "Hasselblad",
    usbMode: "이 기종은 연결 도구가 원격 촬영을 지원하지 않아요. Phocus로 찍고 핫 폴더로 받으세요.",
    tips: [],
  },
};

interface SupportRow {
  software: string;
  source: string;
  yes: readonly string[];
  no: readonly string[];
  lines: RegExp | null;
  wifiApp: string | null;
}

const list = (text: string): string[] => text.split(",").map((s) => s.trim()).filter(Boolean);

// The source links are the makers' public pages of their tethering software.
const SUPPORT: Readonly<Record<Maker, SupportRow>> = {
  canon: {
    software: "EOS Utility 3",
    source: "https://cam.start.canon/en/S002/",
    yes: list(
      "EOS R1, EOS R3, EOS R5, EOS R5 Mark II, EOS R5 C, EOS R6, EOS R6 Mark II, EOS R6 Mark III, EOS R6 V, EOS R7, EOS R8, EOS R8 Mark II, EOS R10, EOS R50, EOS R50 V, EOS R100, EOS R, EOS Ra, EOS RP, EOS C50, EOS M6 Mark II, EOS M200, EOS M50 Mark II, EOS M50, EOS Kiss M, EOS Kiss M2, EOS-1D X Mark III, EOS-1D X Mark II, EOS-1D X, EOS-1D C, EOS 5DS, EOS 5DS R, EOS 5D Mark IV, EOS 5D Mark III, EOS 6D Mark II, EOS 6D, EOS 7D Mark II, EOS 90D, EOS 80D, EOS 77D, EOS 9000D, EOS 760D, EOS Rebel T6s, EOS 8000D, EOS 850D, EOS Rebel T8i, EOS Kiss X10i, EOS 800D, EOS Rebel T7i, EOS Kiss X9i, EOS 250D, EOS 200D II, EOS Rebel SL3, EOS Kiss X10, EOS 200D, EOS Rebel SL2, EOS Kiss X9, EOS 750D, EOS Rebel T6i, EOS Kiss X8i, EOS 2000D, EOS 1500D, EOS Rebel T7, EOS Kiss X90, EOS 1300D, EOS Rebel T6, EOS Kiss X80",
    ),
    no: list("EOS M6, EOS M5, EOS M3, EOS M10, EOS M100, EOS 4000D, EOS 3000D, EOS M, EOS M2, EOS 100D, EOS 1200D, EOS 1100D"),
    lines: /powershot|ixus|\bixy\b|\belph\b/i,
    wifiApp: "Canon Camera Connect",
  },
  nikon: {
    software: "NX Tether / Camera Control Pro 2",
    source: "https://downloadcenter.nikonimglib.com/en/products/549/NX_Tether.html",
    yes: list(
      "Z9, Z8, Z7II, Z7, Z6III, Z6II, Z6, Z5II, Z5, Z5IIC, ZR, Z70, Zf, Z50II, Z50, Z30, Zfc, D6, D780, D5, D4S, D4, D3X, D3S, D3, D850, D810, D810A, D800, D800E, D750, D700, D610, D600, D500, D300, D300S, D7500, D7200, D7100, D7000, D5600, D5500, D5300, D5200, D5100, D5000, D90, D60, Df",
    ),
    no: list("D3500, D3400, D3300, D3200, D3100, D3000, D40, D40X, D80"),
    lines: /coolpix|\bnikon 1\b/i,
    wifiApp: "SnapBridge",
  },
  sony: {
    software: "Imaging Edge Desktop (Remote)",
    source: "https://support.d-imaging.sony.co.jp/app/iedesktop/en/",
    yes: list(
      "ZV-E1, ZV-E10M2, ZV-E10, ILCE-1M2, ILCE-1, ILCE-9M3, ILCE-9M2, ILCE-9, ILCE-7SM3, ILCE-7SM2, ILCE-7S, ILCE-7RM6, ILCE-7RM5, ILCE-7RM4A, ILCE-7RM4, ILCE-7RM3A, ILCE-7RM3, ILCE-7RM2, ILCE-7R, ILCE-7CR, ILCE-7CM2, ILCE-7C, ILCE-7M5, ILCE-7M4, ILCE-7M3, ILCE-7M2, ILCE-7, ILCE-6700, ILCE-6600, ILCE-6500, ILCE-6400A, ILCE-6400, ILCE-6300, ILCE-6100A, ILCE-6100, ILCE-6000, ILCE-5100, ILCE-5000, ILCA-99M2, ILCA-77M2, SLT-A99V, SLT-A58, ZV-1F, ZV-1M2, ZV-1A, ZV-1, DSC-HX95, DSC-HX99, DSC-WX700, DSC-WX800, DSC-RX0M2, DSC-RX0, DSC-RX1RM3, DSC-RX1RM2, DSC-RX10M5, DSC-RX10M4, DSC-RX10M3, DSC-RX10M2, DSC-RX100M7A, DSC-RX100M7, DSC-RX100M6, DSC-RX100M5A, DSC-RX100M5, DSC-RX100M4, ILME-FX3A, ILME-FX3, ILME-FX2, ILME-FX30, ILX-LR1",
    ),
    no: list(
      "ILCE-3500, ILCE-3000, ILCE-QX1, ILCA-68, SLT-A77V, SLT-A65V, SLT-A57, SLT-A55V, SLT-A37, SLT-A35, SLT-A33, DSC-RX1R, DSC-RX1, DSC-RX10, DSC-RX100M3, DSC-RX100M2, DSC-RX100, DSC-R1",
    ),
    lines: /\bnex-|\bdslr-a/i,
    wifiApp: "Creators' App",
  },
  fujifilm: {
    software: "FUJIFILM TETHER APP / X Acquire",
    source: "https://fujifilm-x.com/global/support/compatibility/software/",
    yes: list(
      "GFX100 II, GFX100, GFX100S II, GFX100S, GFX50S II, GFX 50S, GFX 50R, GFX100RF, X-H2S, X-H2, X-H1, X-Pro3, X-Pro2, X-T5, X-T4, X-T3, X-T2, X-T1, X-S20, X-S10, X-M5",
    ),
    no: list("X-T50, X-T30 III, X-T30 II, X-T30, X-T20, X-T10, X-E5, X-E4, X-E3, X100VI, X100V, X100F, X-A5, X-A7, X-T100, X-T200"),
    lines: /finepix|xf10|x-?half/i,
    wifiApp: "FUJIFILM XApp",
  },
  panasonic: {
    software: "LUMIX Tether",
    source: "https://av.jpn.support.panasonic.com/support/global/cs/soft/tool/tether.html",
    yes: list("DC-BS1H, DC-S1, DC-S1R, DC-S1M2, DC-S1M2ES, DC-S1RM2, DC-S1H, DC-S5, DC-S5M2, DC-S5M2X, DC-S9, DC-BGH1, DC-GH5, DC-GH5S, DC-GH5M2, DC-G9, DC-G9M2, DC-GH6, DC-GH7"),
    no: list("DC-G100, DC-G100D, DC-G90, DC-G91, DC-G95, DC-GX9, DC-GX7MK3, DC-GX880, DMC-GH4, DMC-G85, DMC-G80, DMC-GX8, DMC-GX85, DMC-GX80"),
    lines: /\b(?:dmc|dc)-(?:lx|tz|zs|fz|ts|ft)\d/i,
    wifiApp: "LUMIX Sync",
  },
  om: {
    software: "OM Capture",
    source: "https://omsystem.com/software/omcapture/",
    yes: list("OM-1 Mark II, OM-1, E-M1X, E-M1 Mark III, E-M1 Mark II, E-M1, E-M5 Mark II"),
    no: list("OM-5 Mark II, OM-5, OM-3, E-M5 Mark III, E-M5, E-M10, E-M10 Mark II, E-M10 Mark III, E-M10 Mark IV"),
    lines: /\be-pl?\d|\bpen\b|\btg-\d|stylus/i,
    wifiApp: "OM Image Share",
  },
  leica: {
    software: "Lightroom Classic (Leica native tethering) / Capture One",
    source: "https://leica-camera.com/en-int/photography/tethered-shooting",
    yes: list("SL3, SL3-S, Q3, Q3 43, S3, SL2, S (Typ 007), SL (Typ 601)"),
    no: [],
    lines: null,
    wifiApp: "Leica FOTOS",
  },
  pentax: {
    software: "IMAGE Transmitter 2",
    source: "https://www.ricoh-imaging.co.jp/english/support/download_digital.html",
    yes: list("K-1, K-1 Mark II, KP, K-3 Mark III, K-3 Mark III Monochrome, 645Z, 645Z IR, G900SE"),
    no: list("GR III, GR IIIx, GR II, KF, K-70, K-S2, K-S1, K-50, K-30, K-500, K-5, K-5 II, K-3, K-3 II"),
    lines: null,
    wifiApp: "Image Sync",
  },
  sigma: {
    software: "SIGMA Camera Control (USB mode \"Camera Control\")",
    source: "https://www.sigma-global.com/en/software/",
    yes: list("fp, fp L"),
    no: list("BF, FP2"),
    lines: null,
    wifiApp: null,
  },
  hasselblad: {
    software: "Phocus",
    source: "https://www.hasselblad.com/phocus/",
    yes: list("X2D II 100C, X2D 100C, CFV 100C, X1D II 50C, CFV II 50C, 907X, X1D, H6D, H4D"),
    no: [],
    lines: null,
    wifiApp: "Phocus Mobile 2",
  },
};

const ROMAN: Readonly<Record<string, string>> = { ii: "m2", iii: "m3", iv: "m4" };
const MAKER_WORDS = /(?<![a-z0-9])(?:om digital solutions|om system|nikon dsc|fujifilm|panasonic|hasselblad|olympus|canon|nikon|sony|fuji|lumix|om-d|leica|pentax|ricoh|sigma|dsc)(?![a-z0-9])/g;

/** A model name in the form both sides of a comparison are brought to: "Z 6_2" and "Z6II" meet as "z6ii". */
export function normalizeModel(name: string, maker: Maker): string {
  let s = ` ${name.toLowerCase()} `;
  s = s.replace(/\(([^)]*)\)/g, (whole, inner: string) => (inner.trim().startsWith("typ") ? whole : " "));
  s = s.replace(MAKER_WORDS, " ");
  s = s.replace(/(?:mark|mk) ?(iv|iii|ii)(?![a-z])/g, (_w, r: string) => ` ${ROMAN[r]} `);
  s = s.replace(/(?:mark|mk) ?(\d)/g, (_w, d: string) => ` m${d} `);
  if (maker === "sony") {
    s = s.replace(/(?<![a-z0-9])(?:ilce|ilca|ilme|ilx|slt|alpha)-?/g, "");
    s = s.replace(/(?<![a-z0-9])a(?=\d)/g, "");
    s = s.replace(/ (iv|iii|ii)(?![a-z])/g, (_w, r: string) => ROMAN[r]);
  } else if (maker === "nikon") {
    s = s.replace(/_(\d)/g, (_w, d: string) => ({ "2": "ii", "3": "iii", "4": "iv" })[d] ?? "");
    s = s.replace(/ (iv|iii|ii)(?![a-z])/g, "$1");
  } else if (maker === "canon") {
    s = s.replace(/eos-?/g, "eos ");
  }
  s = s.replace(/ (iv|iii|ii)(?![a-z])/g, (_w, r: string) => ` ${ROMAN[r]}`);
  return s.replace(/[^a-z0-9]/g, "");
}

export interface Support {
  support: "yes" | "no" | "unknown";
  maker: Maker | null;
  software?: string;
  source?: string;
  wifiApp?: string | null;
}

/** Whether the maker lists the model as able to tether. */
export function supportOf(model: string | null | undefined, vendor?: number | null): Support {
  const maker = makerOf(model, vendor);
  if (!maker || !model) return { support: "unknown", maker };
  const row = SUPPORT[maker];
  const own = normalizeModel(model, maker);
  const listed = (names: readonly string[]) => names.some((n) => normalizeModel(n, maker) === own);
  const support = listed(row.yes) ? "yes" : listed(row.no) || row.lines?.test(model) ? "no" : "unknown";
  return { support, maker, software: row.software, source: row.source, wifiApp: row.wifiApp };
}

/** gphoto2 names a camera that is in a card-reading or printing USB mode with that mode in brackets. */
export function wrongUsbMode(model: string | null | undefined): boolean {
  return /\((?:mtp|mtp mode|pictbridge mode|ums[^)]*)\)\s*$/i.test(model ?? "");
}
