import type { JsonSchema } from "../types/chat";

// Kept apart from the validator so that drawing a form does not load zod; the validator is loaded
// when a form is first submitted.

export interface FieldDef {
  name: string;
  type: "string" | "number" | "boolean" | "enum";
  options: string[];
}

export function describeFields(schema: JsonSchema): FieldDef[] {
  if (schema.type !== "object" || !schema.properties) return [];
  return Object.entries(schema.properties).map(([name, prop]): FieldDef => {
    if (Array.isArray(prop.enum) && prop.enum.length > 0) {
      return { name, type: "enum", options: prop.enum.map((v) => String(v)) };
    }
    if (prop.type === "number") return { name, type: "number", options: [] };
    if (prop.type === "boolean") return { name, type: "boolean", options: [] };
    return { name, type: "string", options: [] };
  });
}
