import { useEffect, useId, useState, type FormEvent } from "react";
import { describeFields, parseListText, type FieldDef } from "../../lib/jsonschema-to-validator/fields";
import type { JsonSchema } from "../../lib/types/chat";

type Values = Record<string, unknown>;

interface ControlProps {
  field: FieldDef;
  id: string;
  value: unknown;
  onChange: (v: unknown) => void;
  items: JsonSchema | undefined;
  // The error under the field, when it has one, and the hint of a list field.
  describedBy: string | undefined;
  invalid: boolean;
}

function ListControl({ id, onChange, items, a11y }: { id: string; onChange: (v: unknown) => void; items: JsonSchema | undefined; a11y: object }) {
  const [text, setText] = useState("");
  return (
    <textarea
      id={id}
      rows={2}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(parseListText(e.target.value, items));
      }}
      {...a11y}
    />
  );
}

function Control({ field, id, value, onChange, items, describedBy, invalid }: ControlProps) {
  const a11y = { "aria-invalid": invalid ? (true as const) : undefined, "aria-describedby": describedBy };
  switch (field.type) {
    case "enum":
      return (
        <select id={id} value={typeof value === "string" ? value : ""} onChange={(e) => onChange(e.target.value)} {...a11y}>
          <option value="">—</option>
          {field.options.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      );
    case "boolean":
      return <input id={id} type="checkbox" checked={value === true} onChange={(e) => onChange(e.target.checked)} {...a11y} />;
    case "number":
      // Left uncontrolled so a half-typed number ("-", "1e") stays in the field.
      return <input id={id} type="number" onChange={(e) => onChange(Number(e.target.value))} {...a11y} />;
    case "list":
      return <ListControl id={id} onChange={onChange} items={items} a11y={a11y} />;
    case "string":
      // An emptied optional field is left out rather than sent as an empty text.
      return (
        <input
          id={id}
          type="text"
          value={typeof value === "string" ? value : ""}
          onChange={(e) => onChange(e.target.value === "" && !field.required ? undefined : e.target.value)}
          {...a11y}
        />
      );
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
  // Bumped by each refused submit, which puts the focus on the first field in error.
  const [refusals, setRefusals] = useState(0);
  const idBase = useId();
  const fields = describeFields(schema);
  const fieldId = (i: number) => `${idBase}-${i}`;

  useEffect(() => {
    if (refusals === 0) return;
    const first = fields.findIndex((f) => errors[f.name] !== undefined);
    if (first >= 0) document.getElementById(fieldId(first))?.focus();
    // Only a new refusal moves the focus, not a redrawing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [refusals]);

  const setValue = (name: string, v: unknown) =>
    setValues((s) => {
      const next = { ...s, [name]: v };
      if (v === undefined) delete next[name];
      return next;
    });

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
    setRefusals((n) => n + 1);
  };

  return (
    <form className="chat-card chat-form" data-archetype={archetype} onSubmit={(e) => void submit(e)} noValidate>
      <div className="chat-card-prompt">{prompt}</div>
      {fields.map((f, i) => {
        const id = fieldId(i);
        const error = errors[f.name];
        const hintId = f.type === "list" ? `${id}-hint` : undefined;
        const errorId = error !== undefined ? `${id}-error` : undefined;
        const describedBy = [errorId, hintId].filter((x) => x !== undefined).join(" ") || undefined;
        return (
          <div key={f.name} className="chat-field">
            <label htmlFor={id} className="chat-field-label">
              {f.name}
            </label>
            <Control
              field={f}
              id={id}
              value={values[f.name]}
              onChange={(v) => setValue(f.name, v)}
              items={schema.properties?.[f.name]?.items}
              describedBy={describedBy}
              invalid={error !== undefined}
            />
            {hintId !== undefined && (
              <p id={hintId} className="chat-field-hint">
                Separate values with commas or line breaks.
              </p>
            )}
            {error !== undefined && (
              <p id={errorId} className="chat-small-error">
                {error}
              </p>
            )}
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
