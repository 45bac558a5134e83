// The naming-pattern language of the ingest and rename dialogs: text with
// {token} or {token:argument} parts rendered per photo. Caption templates
// have their own token language; the two are kept apart on purpose.
import { folderOf, splitName } from "../photos/scannedFile";

export interface NamingPhoto {
  file_path: string;
  file_name: string;
  extension: string;
  capture_at: number | null;
  capture_subsec_ms: number | null;
  modified_at: number | null;
}

export interface PersonsSettings {
  nameSep: string;
  personSep: string;
  max: number;
}

export const DEFAULT_PERSONS_SETTINGS: PersonsSettings = {
  nameSep: "_",
  personSep: ", ",
  max: 3,
};

export interface RenderContext {
  photo: NamingPhoto;
  rating?: number | null;
  colorLabel?: string | null;
  seq: number;
  seqDigits: number;
  meta?: Readonly<Record<string, string>>;
  persons?: PersonsSettings;
  // Today, for the delivery-date tokens; the clock when absent.
  now?: Date;
}

export const TOKEN_TAGS: Readonly<Record<string, string>> = {
  headline: "XMP-photoshop:Headline",
  title: "XMP-dc:Title",
  description: "XMP-dc:Description",
  credit: "XMP-photoshop:Credit",
  source: "XMP-photoshop:Source",
  copyright: "XMP-dc:Rights",
  creator: "XMP-dc:Creator",
  instructions: "XMP-photoshop:Instructions",
  writer: "XMP-photoshop:CaptionWriter",
  jobid: "XMP-photoshop:TransmissionReference",
  city: "XMP-photoshop:City",
  state: "XMP-photoshop:State",
  country: "XMP-photoshop:Country",
  persons: "XMP-iptcExt:PersonInImage",
  make: "IFD0:Make",
  model: "IFD0:Model",
  lens: "ExifIFD:LensModel",
  iso: "ExifIFD:ISO",
  serial: "ExifIFD:SerialNumber",
  shutter: "ExifIFD:ExposureTime",
  aperture: "ExifIFD:FNumber",
  focal: "ExifIFD:FocalLength",
  ms: "ExifIFD:SubSecTimeOriginal",
};

export const ALL_TOKEN_TAGS: readonly string[] = Object.values(TOKEN_TAGS);

export const CAMERA_TOKENS: readonly string[] = [
  "camera",
  "make",
  "model",
  "lens",
  "iso",
  "shutter",
  "aperture",
  "focal",
  "serial",
];

// What a RAW original is read again for: its sidecar may lack camera facts.
export const ORIGINAL_FILE_TAGS: readonly string[] = [
  TOKEN_TAGS.make,
  TOKEN_TAGS.model,
  TOKEN_TAGS.lens,
  TOKEN_TAGS.iso,
  TOKEN_TAGS.serial,
  TOKEN_TAGS.shutter,
  TOKEN_TAGS.aperture,
  TOKEN_TAGS.focal,
  TOKEN_TAGS.ms,
];

export const METADATA_TOKENS: ReadonlySet<string> = new Set([
  ...Object.keys(TOKEN_TAGS),
  "camera",
  "timems",
]);

export const SUB_SECOND_TOKENS: ReadonlySet<string> = new Set(["ms", "timems"]);

const ALIASES: Readonly<Record<string, string>> = {
  head: "headline",
  fldr: "folder",
  cwrt: "writer",
  seqn: "seq",
  credit_line: "credit",
  jobname: "jobid",
  minutes: "minute",
  min: "minute",
  seconds: "second",
  sec: "second",
  milliseconds: "ms",
  msec: "ms",
  subsec: "ms",
  yr4: "year4",
  year: "year4",
  iptcyear4: "year4",
  yr2: "year2",
  iptcyear2: "year2",
  iptcmonth0: "month",
  day2: "day",
  iptcday0: "day",
  capture_date_iso: "date",
  filename_no_ext: "name",
  camera_serial: "serial",
  imap: "month_name",
};

export function canonicalToken(name: string): string {
  const lower = name.toLowerCase();
  return ALIASES[lower] ?? lower;
}

const MONTHS = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];
const WEEKDAYS = [
  "Sunday",
  "Monday",
  "Tuesday",
  "Wednesday",
  "Thursday",
  "Friday",
  "Saturday",
];

const TOKEN_RE = /\{([A-Za-z0-9_]+)(?::([^}]*))?\}/g;

// A value made safe for a file or folder name. Tabs and line breaks count as
// blanks, so the words of a multi-line caption stay apart.
const NEEDS_CLEANING = /[\x00-\x1f\x7f/\\:*?"<>|]|\s\s|[^\S ]|^\s|[\s.]$/;

export function cleanForName(value: string): string {
  // Most camera and caption values are already fine; the dialogs render every
  // name again after each edit.
  if (!NEEDS_CLEANING.test(value)) return value;
  let out = "";
  for (const ch of value) {
    const code = ch.codePointAt(0)!;
    if (ch === "\t" || ch === "\n" || ch === "\r") out += " ";
    else if (code < 32 || code === 127) continue;
    if (ch === "/" || ch === "\\" || ch === ":") out += "-";
    else if ('*?"<>|'.includes(ch)) continue;
    else out += ch;
  }
  return out
    .replace(/\s+/g, " ")
    .trim()
    .replace(/[. ]+$/, "");
}

const FORBIDDEN_SEP = /[/\\:*?"<>|]/;

// The three name-token settings as stored texts; a value outside its rules
// keeps the default.
export function personsSettingsFrom(stored: {
  nameSep?: string | null;
  personSep?: string | null;
  max?: string | null;
}): PersonsSettings {
  const sep = (v: string | null | undefined, fallback: string) => {
    if (v == null) return fallback;
    const n = [...v].length;
    return n >= 1 && n <= 3 && !FORBIDDEN_SEP.test(v) ? v : fallback;
  };
  let max = DEFAULT_PERSONS_SETTINGS.max;
  const m = stored.max?.trim();
  if (m && /^\d+$/.test(m) && Number(m) <= 20) max = Number(m);
  return {
    nameSep: sep(stored.nameSep, DEFAULT_PERSONS_SETTINGS.nameSep),
    personSep: sep(stored.personSep, DEFAULT_PERSONS_SETTINGS.personSep),
    max,
  };
}

export function personsValue(list: string, settings: PersonsSettings): string {
  const names: string[] = [];
  for (const raw of list.split(",")) {
    const entry = raw.trim();
    if (!entry) continue;
    const plain = entry
      .normalize("NFD")
      .replace(/\p{M}/gu, "")
      .replace(/['\u2018\u2019"`]/g, "");
    const name = cleanForName(plain)
      .replace(/\s+/g, settings.nameSep)
      .replace(/^[._-]+|[._-]+$/g, "");
    if (name) names.push(name);
  }
  if (settings.max > 0 && names.length > settings.max) {
    const left = names.length - settings.max;
    return (
      names.slice(0, settings.max).join(settings.personSep) +
      settings.personSep +
      String(left)
    );
  }
  return names.join(settings.personSep);
}

export function cameraValue(make: string, model: string): string {
  const mk = make.trim();
  const md = model.trim();
  if (!mk) return cleanForName(md);
  if (!md) return cleanForName(mk);
  if (md.toLowerCase().startsWith(mk.toLowerCase())) return cleanForName(md);
  return cleanForName(`${mk} ${md}`);
}

interface Clock {
  year: number;
  month: number; // 1..12
  day: number;
  weekday: number; // 0 = Sunday
  hour: number;
  minute: number;
  second: number;
}

// The capture time is the camera's wall clock stored as UTC, so its fields
// are read without a zone shift; the modification time is a real instant.
function dateSource(photo: NamingPhoto): Clock | null {
  if (photo.capture_at != null) {
    const d = new Date(photo.capture_at * 1000);
    return {
      year: d.getUTCFullYear(),
      month: d.getUTCMonth() + 1,
      day: d.getUTCDate(),
      weekday: d.getUTCDay(),
      hour: d.getUTCHours(),
      minute: d.getUTCMinutes(),
      second: d.getUTCSeconds(),
    };
  }
  if (photo.modified_at != null) {
    const d = new Date(photo.modified_at * 1000);
    return {
      year: d.getFullYear(),
      month: d.getMonth() + 1,
      day: d.getDate(),
      weekday: d.getDay(),
      hour: d.getHours(),
      minute: d.getMinutes(),
      second: d.getSeconds(),
    };
  }
  return null;
}

const two = (n: number) => String(n).padStart(2, "0");

function msValue(ctx: RenderContext): string {
  const sub = ctx.photo.capture_subsec_ms;
  if (sub != null) return String(sub).padStart(3, "0");
  const digits = (ctx.meta?.[TOKEN_TAGS.ms] ?? "").replace(/\D/g, "");
  if (!digits) return "";
  return digits.padEnd(3, "0").slice(0, 3);
}

function seqValue(ctx: RenderContext, argument: string | undefined): string {
  const n = String(ctx.seq);
  if (argument !== undefined && /^\d+$/.test(argument) && Number(argument) > 0)
    return n.padStart(Number(argument), "0");
  return ctx.seqDigits > 0 ? n.padStart(ctx.seqDigits, "0") : n;
}

const DATE_TOKENS = new Set([
  "date",
  "datetime",
  "year4",
  "year2",
  "month",
  "day",
  "month_name",
  "month3",
  "dow",
  "dow3",
  "capture_date",
  "time",
  "timems",
  "hour",
  "minute",
  "second",
]);

// The value of one canonical token, or undefined when the token is unknown.
function tokenValue(
  token: string,
  argument: string | undefined,
  ctx: RenderContext,
  clock: () => Clock | null,
): string | undefined {
  const meta = (tag: string) => ctx.meta?.[tag] ?? "";
  const c = DATE_TOKENS.has(token) ? clock() : null;
  const dated = (f: (c: Clock) => string) => (c ? f(c) : "");
  const today = () => ctx.now ?? new Date();
  switch (token) {
    case "date":
      return dated((c) => `${c.year}-${two(c.month)}-${two(c.day)}`);
    case "datetime":
      return dated(
        (c) =>
          `${c.year}${two(c.month)}${two(c.day)}_${two(c.hour)}${two(c.minute)}${two(c.second)}`,
      );
    case "year4":
      return dated((c) => String(c.year));
    case "year2":
      return dated((c) => two(c.year % 100));
    case "month":
      return dated((c) => two(c.month));
    case "day":
      return dated((c) => two(c.day));
    case "month_name":
      return dated((c) => MONTHS[c.month - 1]);
    case "month3":
      return dated((c) => MONTHS[c.month - 1].slice(0, 3));
    case "dow":
      return dated((c) => WEEKDAYS[c.weekday]);
    case "dow3":
      return dated((c) => WEEKDAYS[c.weekday].slice(0, 3));
    case "capture_date":
      return dated((c) =>
        cleanForName(`${two(c.month)}/${two(c.day)}/${c.year}`),
      );
    case "time":
      return dated((c) => `${two(c.hour)}${two(c.minute)}${two(c.second)}`);
    case "timems":
      return dated(
        (c) =>
          `${two(c.hour)}${two(c.minute)}${two(c.second)}${msValue(ctx) || "000"}`,
      );
    case "hour":
      return dated((c) => two(c.hour));
    case "minute":
      return dated((c) => two(c.minute));
    case "second":
      return dated((c) => two(c.second));
    case "ms":
      return msValue(ctx);
    case "seq":
      return seqValue(ctx, argument);
    case "todayyear4":
      return String(today().getFullYear());
    case "todayyear2":
      return two(today().getFullYear() % 100);
    case "todaymonth0":
      return two(today().getMonth() + 1);
    case "todayday0":
      return two(today().getDate());
    case "name":
      return splitName(ctx.photo.file_name).stem;
    case "ext":
      return ctx.photo.extension.toLowerCase();
    case "rating":
      return String(ctx.rating ?? 0);
    case "color":
      return ctx.colorLabel ?? "none";
    case "folder": {
      const folder = folderOf(ctx.photo.file_path);
      return folder.slice(folder.lastIndexOf("/") + 1).trim();
    }
    case "camera":
      return cameraValue(meta(TOKEN_TAGS.make), meta(TOKEN_TAGS.model));
    case "persons":
      return personsValue(
        meta(TOKEN_TAGS.persons),
        ctx.persons ?? DEFAULT_PERSONS_SETTINGS,
      );
    default: {
      const tag = TOKEN_TAGS[token];
      return tag === undefined ? undefined : cleanForName(meta(tag));
    }
  }
}

interface Segment {
  text: string; // the token as written, or literal text
  token?: string; // canonical name
  argument?: string;
}

// Parsed patterns, as the dialogs render one pattern for thousands of photos.
const parsed = new Map<string, Segment[]>();

function segmentsOf(pattern: string): Segment[] {
  let out = parsed.get(pattern);
  if (out) return out;
  out = [];
  let last = 0;
  for (const m of pattern.matchAll(TOKEN_RE)) {
    if (m.index > last) out.push({ text: pattern.slice(last, m.index) });
    out.push({ text: m[0], token: canonicalToken(m[1]), argument: m[2] });
    last = m.index + m[0].length;
  }
  if (last < pattern.length) out.push({ text: pattern.slice(last) });
  if (parsed.size > 200) parsed.clear();
  parsed.set(pattern, out);
  return out;
}

export function render(
  pattern: string,
  ctx: RenderContext,
  appendExtension = true,
): string {
  let clockRead = false;
  let clockValue: Clock | null = null;
  const clock = () => {
    if (!clockRead) {
      clockValue = dateSource(ctx.photo);
      clockRead = true;
    }
    return clockValue;
  };
  let out = "";
  for (const seg of segmentsOf(pattern)) {
    if (seg.token === undefined) out += seg.text;
    else out += tokenValue(seg.token, seg.argument, ctx, clock) ?? seg.text;
  }
  const ext = ctx.photo.extension.toLowerCase();
  if (appendExtension && ext && !/\.[A-Za-z0-9]+$/.test(out))
    return `${out}.${ext}`;
  return out;
}

function tokenNames(pattern: string): string[] {
  return [...pattern.matchAll(TOKEN_RE)].map((m) => canonicalToken(m[1]));
}

export function metadataTokensOf(pattern: string): string[] {
  return [...new Set(tokenNames(pattern).filter((t) => METADATA_TOKENS.has(t)))];
}

export function hasToken(pattern: string): boolean {
  return new RegExp(TOKEN_RE.source).test(pattern);
}

const SEQ_RE = /\{seqn?(?::[^}]*)?\}/i;

export function hasSequence(pattern: string): boolean {
  return SEQ_RE.test(pattern);
}

export function addSequence(pattern: string): string {
  if (hasSequence(pattern)) return pattern;
  if (pattern === "") return "{seq}";
  const cut = pattern.replace(/\s+$/, "");
  if (cut === "" || /[_\-.\s/]$/.test(cut)) return `${cut}{seq}`;
  return `${cut}_{seq}`;
}

export function removeSequence(pattern: string): string {
  return pattern
    .replace(/[_\-.\s]?\{seqn?(?::[^}]*)?\}/gi, "")
    .replace(/^[_\-.\s]+/, "");
}
