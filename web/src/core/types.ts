// Records the core sends the page. Keys are the core's camelCase wire names.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

/** Metadata of one image as the decoder reports it. */
export interface Info {
  width: number;
  height: number;
  rawWidth: number;
  rawHeight: number;
  flip: number;
  camMul: number[];
  preMul: number[];
  rgbCam: number[][];
  camXyz: number[][];
  iso: number;
  shutter: number;
  aperture: number;
  focalLen: number;
  /** Unix seconds; 0 when the camera recorded none. */
  timestamp: number;
  make: string;
  model: string;
  lens: string;
  kind: string;
  hdr?: boolean;
  gps?: [number, number, number] | null;
  look?: string;
  drEv?: number;
  whiteLevel?: number;
  blackLevel?: number;
  linearMax?: number[];
  halved?: boolean;
}

/** One row of a folder listing. */
export interface Entry {
  name: string;
  path: string;
  size: number;
  mtime: number;
  ext: string;
  isDir: boolean;
}

export interface Listing {
  path: string;
  parent: string | null;
  dirs: Entry[];
  images: Entry[];
}

/** Width, height, then width x height grey bytes, top row first. */
export interface MaskBitmap {
  width: number;
  height: number;
  data: Uint8Array;
}

export interface OkReply {
  ok: boolean;
}

export interface OkPathReply {
  ok: boolean;
  path: string;
}
