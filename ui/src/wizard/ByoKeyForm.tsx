import { useEffect, useRef, useState, type FormEvent } from "react";
import { useStoreByoKey } from "../hooks/useModelState";
import { errorText } from "../lib/errors";
import type { ModelProvider } from "../lib/types";
import { COPY, PROVIDER_ORDER } from "./copy";

const T = COPY.model.key;

export function ByoKeyForm({
  initialProvider,
  onSaved,
}: {
  initialProvider?: ModelProvider | null;
  onSaved?: (provider: ModelProvider) => void;
}) {
  const [provider, setProvider] = useState<ModelProvider | "">(initialProvider ?? "");
  const [key, setKey] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { mutateAsync: storeKey } = useStoreByoKey();
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const canSave = provider !== "" && key.trim() !== "" && !saving;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!canSave) return;
    setSaving(true);
    setError(null);
    try {
      await storeKey({ provider, key });
      if (!alive.current) return;
      setKey("");
      onSaved?.(provider);
    } catch (err) {
      if (alive.current) setError(errorText(err, T.fallbackError));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  return (
    <form className="panel key-form" onSubmit={(e) => void submit(e)}>
      <label className="field">
        <span className="field-label">{T.provider}</span>
        <select value={provider} onChange={(e) => setProvider(e.target.value as ModelProvider | "")}>
          <option value="">{T.pickProvider}</option>
          {PROVIDER_ORDER.map((id) => (
            <option key={id} value={id}>
              {COPY.model.providerLabels[id]}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field-label">{T.apiKey}</span>
        <input
          type="password"
          value={key}
          placeholder={T.placeholder}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => setKey(e.target.value)}
        />
      </label>
      {error !== null && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
      <div className="row-end">
        <button type="submit" className="btn-filled btn-small" disabled={!canSave}>
          {T.save}
        </button>
      </div>
    </form>
  );
}
