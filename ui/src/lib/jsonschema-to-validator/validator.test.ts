import { jsonSchemaToValidator } from ".";
import { describeFields, parseListText } from "./fields";
import type { JsonSchema } from "../types/chat";

const check = (schema: JsonSchema, value: unknown) => jsonSchemaToValidator(schema).check(value);
const obj = (properties: Record<string, JsonSchema>, required: string[] = []): JsonSchema => ({
  type: "object",
  properties,
  required,
});

describe("jsonSchemaToValidator", () => {
  it.each([
    ["a missing required value", obj({ a: { type: "string" } }, ["a"]), {}, "Required"],
    ["a wrong kind", obj({ a: { type: "array" } }), { a: "x" }, "Expected array, received string"],
    ["a number as text", obj({ n: { type: "number" } }), { n: "1" }, "Expected number, received string"],
    ["NaN", obj({ n: { type: "number" } }), { n: NaN }, "Expected number, received nan"],
    ["a bad e-mail", obj({ e: { type: "string", format: "email" } }), { e: "no-at" }, "Invalid email"],
    ["an offset date-time", obj({ d: { type: "string", format: "date-time" } }), { d: "2026-01-02T10:00:00+02:00" }, "Invalid datetime"],
    ["an enum left at the empty entry", obj({ c: { enum: ["red", "blue"] } }, ["c"]), { c: "" }, "Invalid enum value. Expected 'red' | 'blue', received ''"],
    ["a required boolean untouched", obj({ b: { type: "boolean" } }, ["b"]), {}, "Required"],
  ])("rejects %s with the form's message", (_label, schema, value, message) => {
    const r = check(schema, value);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.issues[0]).toEqual({ path: [Object.keys(schema.properties ?? {})[0]], message });
  });

  it("accepts valid values, leaves optional ones out and drops unknown members", () => {
    const schema = obj(
      {
        e: { type: "string", format: "email" },
        d: { type: "string", format: "date-time" },
        n: { type: "number" },
        b: { type: "boolean" },
        l: { type: "array", items: { type: "number" } },
        c: { type: "string", enum: ["x"] },
        opt: { type: "string" },
      },
      ["e", "d"],
    );
    const value = { e: "a@b.example", d: "2026-01-02T08:00:00.123Z", n: 0, b: false, l: [1, 2], c: "x", extra: 1 };
    expect(check(schema, value)).toEqual({ ok: true, value: { e: "a@b.example", d: "2026-01-02T08:00:00.123Z", n: 0, b: false, l: [1, 2], c: "x" } });
    expect(check({ type: "object" }, { a: 1 })).toEqual({ ok: true, value: {} });
  });

  it("accepts nothing for a list of numbers as enum", () => {
    expect(check({ enum: [1, 2] }, 1).ok).toBe(false);
    expect(check({ enum: [1, 2] }, "1").ok).toBe(false);
  });

  it("refuses to build a schema without a known type", () => {
    expect(() => jsonSchemaToValidator(obj({ x: {} }))).toThrow('Unsupported JSON Schema: {}');
    expect(() => jsonSchemaToValidator({ type: "integer" })).toThrow('Unsupported JSON Schema: {"type":"integer"}');
  });
});

describe("describeFields", () => {
  it("gives one field per property in order, by enum and type", () => {
    expect(
      describeFields(
        obj({ c: { type: "number", enum: [1, "b"] }, n: { type: "number" }, b: { type: "boolean" }, o: { type: "object" }, l: { type: "array" }, none: {} }, ["n"]),
      ),
    ).toEqual([
      { name: "c", type: "enum", options: ["1", "b"], required: false },
      { name: "n", type: "number", options: [], required: true },
      { name: "b", type: "boolean", options: [], required: false },
      { name: "o", type: "string", options: [], required: false },
      { name: "l", type: "list", options: [], required: false },
      { name: "none", type: "string", options: [], required: false },
    ]);
    expect(describeFields({ type: "string" })).toEqual([]);
    expect(describeFields({ type: "object" })).toEqual([]);
  });
});

describe("parseListText", () => {
  it.each<[string, string, JsonSchema | undefined, unknown[] | undefined]>([
    ["commas", "A-1, B-2 ,C-3", { type: "string" }, ["A-1", "B-2", "C-3"]],
    ["one per line, blanks left out", "A-1\n\n B-2 \n", undefined, ["A-1", "B-2"]],
    ["numbers where the items are numbers", "1, 2.5,x", { type: "number" }, [1, 2.5, "x"]],
    ["nothing but separators", " , \n ", { type: "string" }, undefined],
    ["an emptied field", "", { type: "string" }, undefined],
  ])("%s", (_label, text, items, expected) => {
    expect(parseListText(text, items)).toEqual(expected);
  });

  it("gives what the validator of the list accepts", () => {
    const schema = obj({ l: { type: "array", items: { type: "number" } } });
    expect(check(schema, { l: parseListText("3, 4", { type: "number" }) })).toEqual({ ok: true, value: { l: [3, 4] } });
    expect(check(schema, { l: parseListText("3, x", { type: "number" }) }).ok).toBe(false);
  });
});
