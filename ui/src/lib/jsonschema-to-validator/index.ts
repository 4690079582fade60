import { z, type ZodTypeAny } from "zod";
import type { JsonSchema } from "../types/chat";

// Forms that the agent asks for are described by a small subset of JSON Schema. The messages the
// form shows are zod 3's own texts.

export interface ValidationIssue {
  path: (string | number)[];
  message: string;
}

export type ValidationResult = { ok: true; value: unknown } | { ok: false; issues: ValidationIssue[] };

export interface Validator {
  check(value: unknown): ValidationResult;
}

function build(schema: JsonSchema): ZodTypeAny {
  if (Array.isArray(schema.enum) && schema.enum.length > 0) {
    // Only a text can match, so a list of numbers accepts nothing.
    return z.enum(schema.enum as [string, ...string[]]);
  }
  switch (schema.type) {
    case "string": {
      if (schema.format === "email") return z.string().email();
      if (schema.format === "date-time") return z.string().datetime();
      return z.string();
    }
    case "number":
      return z.number();
    case "boolean":
      return z.boolean();
    case "array":
      return z.array(schema.items ? build(schema.items) : z.any());
    case "object": {
      const required = new Set(schema.required ?? []);
      const shape: Record<string, ZodTypeAny> = {};
      for (const [name, prop] of Object.entries(schema.properties ?? {})) {
        const inner = build(prop);
        shape[name] = required.has(name) ? inner : inner.optional();
      }
      return z.object(shape);
    }
    default:
      throw new Error(`Unsupported JSON Schema: ${JSON.stringify(schema)}`);
  }
}

export function jsonSchemaToValidator(schema: JsonSchema): Validator {
  const zod = build(schema);
  return {
    check(value) {
      const result = zod.safeParse(value);
      if (result.success) return { ok: true, value: result.data as unknown };
      return { ok: false, issues: result.error.issues.map((i) => ({ path: i.path, message: i.message })) };
    },
  };
}
