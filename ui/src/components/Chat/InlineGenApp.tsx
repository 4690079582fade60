import { useId, useState, type FormEvent } from "react";
import { describeFields, type FieldDef } from "../../lib/jsonschema-to-validator/fields";
import type { JsonSchema } from "../../lib/types/chat";

type Values = Record<string, unknown>;

function Control({ field, id, value, onChange }: { field: FieldDef; id: string; value: unknown; onChange: (v: unknown) => void }) {
  switch (field.type) {
    case "enum":
      return (
        <select id={id} value={typeof value === "string" ? value : ""} onChange={(e) => onChange(e.target.value)}>
          <option value="">—</option>
          {field.options.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      );
    case "boolean":
      return <input id={id} type="checkbox" checked={value === true} onChange={(e) => onChange(e.target.checked)} />;
    case "number":
      // Left uncontrolled so a half-typed number ("-", "1e") stays in the field.
      return <input id={id} type="number" onChange={(e) => onChange(Number(e.target.value))} />;
    case "string":
      return <input id={id} type="text" value={typeof value === "string" ? value : ""} onChange={(e) => onChange(e.target.value)} />;
  }
}

export function InlineGenApp({
  prompt,
  schema,
  archetype,
  onSubmit,
}: {
  prompt: string;
  schema: JsonSchema;
  archetype: string;
  onSubmit: (values: unknown) => void;
}) {
  const [values, setValues] = useState<Values>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const idBase = useId();
  const fields = describeFields(schema);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    let result;
    try {
      const { jsonSchemaToValidator } = await import("../../lib/jsonschema-to-validator");
      result = jsonSchemaToValidator(schema).check(values);
    } catch {
      // A schema that cannot be checked leaves the form as it is.
      return;
    }
    if (result.ok) {
      setErrors({});
      onSubmit(result.value);
      return;
    }
    const next: Record<string, string> = {};
    for (const issue of result.issues) {
      const first = issue.path[0];
      if (first !== undefined) next[String(first)] = issue.message;
    }
    setErrors(next);
  };

  return (
    <form className="chat-card chat-form" data-archetype={archetype} onSubmit={(e) => void submit(e)} noValidate>
      <div className="chat-card-prompt">{prompt}</div>
      {fields.map((f, i) => {
        const id = `${idBase}-${i}`;
        return (
          <div key={f.name} className="chat-field">
            <label htmlFor={id} className="chat-field-label">
              {f.name}
            </label>
            <Control field={f} id={id} value={values[f.name]} onChange={(v) => setValues((s) => ({ ...s, [f.name]: v }))} />
            {errors[f.name] !== undefined && <p className="chat-small-error">{errors[f.name]}</p>}
          </div>
        );
      })}
      <div>
        <button type="submit" className="btn-filled">
          Submit
        </button>
      </div>
    </form>
  );
}
