import type { JsonSchema } from "../types/chat";

// Kept apart from the validator so that drawing a form does not load zod; the validator is loaded
// when a form is first submitted.

export interface FieldDef {
  name: string;
  // "list": a property of type array, typed as values separated by commas or line breaks.
  type: "string" | "number" | "boolean" | "enum" | "list";
  options: string[];
  required: boolean;
}

export function describeFields(schema: JsonSchema): FieldDef[] {
  if (schema.type !== "object" || !schema.properties) return [];
  const required = new Set(schema.required ?? []);
  return Object.entries(schema.properties).map(([name, prop]): FieldDef => {
    const field = { name, options: [] as string[], required: required.has(name) };
    if (Array.isArray(prop.enum) && prop.enum.length > 0) {
      return { ...field, type: "enum", options: prop.enum.map((v) => String(v)) };
    }
    if (prop.type === "number") return { ...field, type: "number" };
    if (prop.type === "boolean") return { ...field, type: "boolean" };
    if (prop.type === "array") return { ...field, type: "list" };
    return { ...field, type: "string" };
  });
}

// The list a list field's text stands for: its values between commas or line breaks, trimmed,
// blanks left out; a number where the items are numbers and the value reads as one (else the
// text, which the validator then refuses). No values at all is no list.
export function parseListText(text: string, items: JsonSchema | undefined): unknown[] | undefined {
  const parts = text
    .split(/[,\n]/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
  if (parts.length === 0) return undefined;
  if (items?.type !== "number") return parts;
  return parts.map((p) => (Number.isNaN(Number(p)) ? p : Number(p)));
}
