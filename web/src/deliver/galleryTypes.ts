// What the page sends the web gallery service and what it relies on in the answers. The
// service is not part of this program; any server that answers these shapes will do.

import type { JsonObject } from "../core/types";

/** The photo's output geometry as the export wrote it: a 3 × 3 map from output to source. */
export interface GalleryGeo {
  geo: number[];
  outW: number;
  outH: number;
  W: number;
  H: number;
}

export interface GalleryPhoto {
  id: string;
  /** The shown file name. */
  name: string;
  geo?: GalleryGeo | null;
}

export interface ClientLiquify {
  v: number;
  formula?: number;
  strokes: unknown[];
}

export interface Selection {
  photoId: string;
  selected: boolean;
  comment?: string;
  rating?: number;
  /** ms since the epoch. */
  updatedAt: number;
  liquify?: ClientLiquify | null;
  markupUrl?: string | null;
  editedUrl?: string | null;
}

export interface GalleryClientInfo {
  name: string;
  email?: string | null;
  phone?: string | null;
  loginId?: string | null;
  /** ms since the epoch; set when the client changed the password given to them. */
  passwordChangedAt?: number | null;
}

export interface Gallery {
  id: string;
  title: string;
  sessionName?: string | null;
  client?: GalleryClientInfo | null;
  maxSelects?: number | null;
  photoCount: number;
  selectedCount: number;
  /** ms since the epoch, or null when it never expires. */
  expiresAt?: number | null;
  /** ms since the epoch of the client's first download, when the service reports downloads. */
  downloadedAt?: number | null;
  submittedAt?: number | null;
  url?: string | null;
  loginUrl?: string | null;
  /** Only in the answer of `get`. */
  photos?: GalleryPhoto[];
  selections?: Selection[];
}

export interface KnownClient {
  name: string;
  email: string;
}

export interface ChangesAnswer {
  selections: Selection[];
  submittedAt?: number | null;
}

/** The body of `create`. */
export interface CreateBody {
  title: string;
  sessionName: string;
  client: (Partial<GalleryClientInfo> & { replacePhone?: boolean }) | null;
  maxSelects: number | null;
}

/** The body of `update`; only the fields to change. */
export interface UpdateBody {
  client?: Partial<GalleryClientInfo> & { replacePhone?: boolean; resetPassword?: boolean };
  maxSelects?: number | null;
  extendDays?: number;
  reopen?: boolean;
  title?: string;
}

export interface LinkReport {
  device: string;
  deviceName: string;
  ok: boolean;
  sessionName: string;
}

/** The answers of the sign-in and refresh requests of our token provider. */
export interface AuthAnswer {
  token: string;
  refreshToken: string;
  /** The account id that owns galleries. */
  account: string;
  email?: string;
}

/** A failing answer's body. */
export interface ErrorBody extends JsonObject {
  error: string;
  message: string;
}

/**
 * A raw original too large for one request goes in parts. The single PUT of kind "raw" is
 * answered 413 `use_multipart`, with `limit` (the largest raw taken in one request, bytes)
 * and `partSize` among the error's other fields. Then, under
 * /api/v2/galleries/{gallery}/photos/{photo}/raw/parts:
 * - POST ?name=&ord= with {size, stamp, partSize}: starts an upload, or resumes the open one
 *   of that photo with the same name, size and stamp (the file's change time, so a file
 *   changed since is sent afresh); answers this record;
 * - PUT /{upload}/{n}: part n (from 0), exactly `partSize` bytes, the last part the rest;
 *   a wrong number or length is answered 400 `bad_part`;
 * - POST /{upload}/done: puts the parts together as the photo's raw; 409 `parts_missing`
 *   with `missing` (part numbers) while parts are missing; 404 `no_upload` once finished.
 */
export interface RawPartsAnswer {
  upload: string;
  /** The part size the service uses for this upload (it may differ from the one asked for). */
  partSize: number;
  /** Part numbers already held (a resumed upload). */
  received?: number[];
}
