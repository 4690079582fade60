import { drain, type Steps } from "./tasks";

// The structural difference of two JSON values, as the lines of a tree drawn over them.
//
// List elements are the same element when their `id` members agree, else when their JSON texts
// do. Elements are paired by that key in one pass, and the pairs that keep their order are the
// longest increasing run of their old positions (n log n); every other pair is a move. So time and
// memory stay linear in the input (up to the log), however far apart the two lists are. The work
// is a generator that yields now and then, so a caller can spread a large diff over many tasks.

export type LineKind = "unchanged" | "added" | "deleted" | "modified" | "moved";

export interface DiffLine {
  depth: number;
  // The member's name or the element's index; none for the top value and for closing brackets.
  name?: string;
  kind: LineKind;
  // A value's JSON text, or an opening or closing bracket.
  text: string;
  // A changed value: its old text, drawn before `text`.
  old?: string;
  // A moved element: its index in the old list.
  from?: number;
}

export interface JsonDiff {
  changed: boolean;
  // The tree of the difference; none when nothing changed.
  lines: DiffLine[];
  // When nothing changed: the value written as JSON indented by two spaces, in pieces of
  // SAME_LINES lines (joined by line feeds, they are that text).
  same: string[];
}

// Lines of an unchanged value in one piece, drawn as one block.
export const SAME_LINES = 1000;

// Lines written between two yields.
const STEP = 256;

type Json = unknown;

const isObject = (v: Json): v is Record<string, Json> => typeof v === "object" && v !== null && !Array.isArray(v);
const isComposite = (v: Json) => typeof v === "object" && v !== null;
const textOf = (v: Json): string => JSON.stringify(v) ?? String(v);

// The key that pairs list elements: the id of an object that has one, else the JSON text.
export function elementKey(item: Json): string {
  if (isObject(item) && item.id !== undefined) return typeof item.id === "string" ? `ids:${item.id}` : `id:${textOf(item.id)}`;
  return `json:${textOf(item)}`;
}

// Indices into `seq` of one longest strictly increasing subsequence of its values.
export function longestIncreasing(seq: readonly number[]): number[] {
  const tails: number[] = [];
  const prev = new Int32Array(seq.length);
  for (let k = 0; k < seq.length; k++) {
    const v = seq[k]!;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (seq[tails[mid]!]! < v) lo = mid + 1;
      else hi = mid;
    }
    prev[k] = lo > 0 ? tails[lo - 1]! : -1;
    tails[lo] = k;
  }
  const out = new Array<number>(tails.length);
  let k = tails.length > 0 ? tails[tails.length - 1]! : -1;
  for (let n = tails.length - 1; n >= 0; n--) {
    out[n] = k;
    k = prev[k]!;
  }
  return out;
}

class Writer {
  lines: DiffLine[] = [];
  changed = false;
  private sinceYield = 0;

  // True when it is time to yield.
  push(line: DiffLine): boolean {
    this.lines.push(line);
    if (line.kind !== "unchanged") this.changed = true;
    return ++this.sinceYield % STEP === 0;
  }
}

function open(v: Json): string {
  return Array.isArray(v) ? "[" : "{";
}

function close(v: Json): string {
  return Array.isArray(v) ? "]" : "}";
}

function entries(v: Json): [string, Json][] {
  return Array.isArray(v) ? v.map((item, i): [string, Json] => [String(i), item]) : Object.entries(v as object);
}

// A whole value in one kind: an addition, a deletion, or what did not change.
function* emitValue(w: Writer, value: Json, depth: number, name: string | undefined, kind: LineKind, first: Partial<DiffLine> = {}): Generator<void> {
  if (!isComposite(value)) {
    if (w.push({ depth, name, kind, text: textOf(value), ...first })) yield;
    return;
  }
  if (w.push({ depth, name, kind, text: open(value), ...first })) yield;
  const inner = kind === "moved" ? "unchanged" : kind;
  for (const [key, item] of entries(value)) yield* emitValue(w, item, depth + 1, key, inner);
  if (w.push({ depth, kind: inner, text: close(value) })) yield;
}

function* diffValue(w: Writer, a: Json, b: Json, depth: number, name: string | undefined, first: Partial<DiffLine> = {}): Generator<void> {
  const kind: LineKind = first.from !== undefined ? "moved" : "unchanged";
  if (Array.isArray(a) && Array.isArray(b)) {
    if (w.push({ depth, name, kind, text: "[", ...first })) yield;
    yield* diffArray(w, a, b, depth + 1);
    if (w.push({ depth, kind: "unchanged", text: "]" })) yield;
    return;
  }
  if (isObject(a) && isObject(b)) {
    if (w.push({ depth, name, kind, text: "{", ...first })) yield;
    yield* diffObject(w, a, b, depth + 1);
    if (w.push({ depth, kind: "unchanged", text: "}" })) yield;
    return;
  }
  if (!isComposite(a) && !isComposite(b)) {
    const same = a === b || textOf(a) === textOf(b);
    if (same) {
      if (w.push({ depth, name, kind, text: textOf(b), ...first })) yield;
    } else if (w.push({ depth, name, kind: "modified", text: textOf(b), old: textOf(a), ...first })) yield;
    return;
  }
  // A value that changed its type: the old one struck out, the new one after it.
  yield* emitValue(w, a, depth, name, "deleted", first);
  yield* emitValue(w, b, depth, name, "added");
}

function* diffObject(w: Writer, a: Record<string, Json>, b: Record<string, Json>, depth: number): Generator<void> {
  for (const key of Object.keys(a)) {
    if (Object.hasOwn(b, key)) yield* diffValue(w, a[key], b[key], depth, key);
    else yield* emitValue(w, a[key], depth, key, "deleted");
  }
  for (const key of Object.keys(b)) {
    if (!Object.hasOwn(a, key)) yield* emitValue(w, b[key], depth, key, "added");
  }
}

function* diffArray(w: Writer, a: Json[], b: Json[], depth: number): Generator<void> {
  // Old positions by key, in order, so equal elements pair up in order.
  const waiting = new Map<string, number[]>();
  for (let i = 0; i < a.length; i++) {
    const key = elementKey(a[i]);
    const list = waiting.get(key);
    if (list) list.push(i);
    else waiting.set(key, [i]);
    if (i % 4096 === 4095) yield;
  }
  const heads = new Map<string, number>();
  // For each new element, its old position, or -1 for an addition.
  const pairedWith = new Int32Array(b.length).fill(-1);
  const used = new Uint8Array(a.length);
  const order: number[] = [];
  const orderAt: number[] = [];
  for (let j = 0; j < b.length; j++) {
    const key = elementKey(b[j]);
    const list = waiting.get(key);
    const h = heads.get(key) ?? 0;
    if (list && h < list.length) {
      heads.set(key, h + 1);
      const i = list[h]!;
      pairedWith[j] = i;
      used[i] = 1;
      order.push(i);
      orderAt.push(j);
    }
    if (j % 4096 === 4095) yield;
  }
  waiting.clear();
  heads.clear();
  const stays = new Uint8Array(b.length);
  for (const k of longestIncreasing(order)) stays[orderAt[k]!] = 1;

  // New order, with each deletion drawn before the first element that stayed after it.
  let nextOld = 0;
  const deletionsBefore = function* (limit: number): Generator<void> {
    for (; nextOld < limit; nextOld++) if (!used[nextOld]) yield* emitValue(w, a[nextOld], depth, String(nextOld), "deleted");
  };
  for (let j = 0; j < b.length; j++) {
    const i = pairedWith[j]!;
    if (i < 0) {
      yield* emitValue(w, b[j], depth, String(j), "added");
    } else if (stays[j]) {
      yield* deletionsBefore(i);
      nextOld = i + 1;
      yield* diffValue(w, a[i], b[j], depth, String(j));
    } else {
      yield* diffValue(w, a[i], b[j], depth, String(j), { from: i });
    }
  }
  yield* deletionsBefore(a.length);
}

// The lines of JSON.stringify(value, null, 2) for a value read from JSON, one at a time.
export function* jsonLines(value: Json, indent = "", prefix = "", suffix = ""): Generator<string, void, undefined> {
  const members = Array.isArray(value)
    ? value.map((item): [string, Json] => ["", item])
    : isObject(value)
      ? Object.entries(value).filter(([, item]) => item !== undefined).map(([key, item]): [string, Json] => [`${JSON.stringify(key)}: `, item])
      : null;
  if (members === null) {
    yield `${indent}${prefix}${textOf(value)}${suffix}`;
    return;
  }
  const [open, close] = Array.isArray(value) ? ["[", "]"] : ["{", "}"];
  if (members.length === 0) {
    yield `${indent}${prefix}${open}${close}${suffix}`;
    return;
  }
  yield `${indent}${prefix}${open}`;
  for (let i = 0; i < members.length; i++) yield* jsonLines(members[i]![1], `${indent}  `, members[i]![0], i < members.length - 1 ? "," : "");
  yield `${indent}${close}${suffix}`;
}

// The diff as a task: step it until it returns.
export function* jsonDiffTask(before: Json, after: Json): Steps<JsonDiff> {
  const w = new Writer();
  yield* diffValue(w, before, after, 0, undefined);
  if (w.changed) return { changed: true, lines: w.lines, same: [] };
  // Nothing changed: the value as it is now, members in its own order.
  w.lines = [];
  const same: string[] = [];
  let piece: string[] = [];
  for (const line of jsonLines(after)) {
    piece.push(line);
    if (piece.length < SAME_LINES) continue;
    same.push(piece.join("\n"));
    piece = [];
    yield;
  }
  if (piece.length > 0) same.push(piece.join("\n"));
  return { changed: false, lines: [], same };
}

// The whole diff at once.
export function jsonDiff(before: Json, after: Json): JsonDiff {
  return drain(jsonDiffTask(before, after));
}
