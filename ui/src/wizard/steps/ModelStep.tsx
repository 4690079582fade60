import { useCallback, useEffect, useRef, useState } from "react";
import { useModelStateRecords, useSelectModel } from "../../hooks/useModelState";
import type { ModelChoice, ModelProvider } from "../../lib/types";
import { ByoKeyForm } from "../ByoKeyForm";
import { ClaudeSubscriptionConnect } from "../ClaudeSubscriptionConnect";
import { COPY } from "../copy";
import { ModelDownloadPanel } from "../ModelDownloadPanel";

const CHOICES: readonly ModelChoice[] = ["local", "byo", "skip"];
const T = COPY.wizard;

export function stepReady(choice: ModelChoice | null, savedProviders: readonly ModelProvider[], subscriptionConnected: boolean): boolean {
  if (choice === "local" || choice === "skip") return true;
  if (choice === "byo") return savedProviders.length > 0 || subscriptionConnected;
  return false;
}

function modelProviderLabel(id: string): string {
  return (COPY.model.providerLabels as Record<string, string>)[id] ?? id;
}

interface Picks {
  choice: ModelChoice | null;
  saved: ModelProvider[];
  // The keys saved in this step, kept over a record that was read before the kernel had them.
  savedHere: ModelProvider[];
  connected: boolean;
}

const readyOf = (p: Picks) => stepReady(p.choice, p.saved, p.connected);

export function ModelStep({ onReady }: { onReady?: (ready: boolean) => void }) {
  const [picks, setPicks] = useState<Picks>({ choice: null, saved: [], savedHere: [], connected: false });
  const [changing, setChanging] = useState<ModelProvider | null>(null);
  const picked = useRef(false);
  const { choice, saved } = picks;

  // Readiness is told to the frame by the change that alters it, in the same event, so the
  // frame's button follows without a render in between. `latest` is the state as last changed.
  const latest = useRef(picks);
  const report = useRef(onReady);
  useEffect(() => {
    report.current = onReady;
  });
  const change = useCallback((next: (p: Picks) => Picks) => {
    const before = latest.current;
    const after = next(before);
    latest.current = after;
    setPicks(after);
    if (readyOf(after) !== readyOf(before)) report.current?.(readyOf(after));
  }, []);

  // Each record the cache lands is merged into what the user has done meanwhile: a pick stays, and
  // so does a key saved here that the record does not list yet.
  useModelStateRecords((state) => {
    const providers: unknown = state.byo_providers;
    const recorded = Array.isArray(providers) ? providers.filter((id): id is ModelProvider => typeof id === "string") : [];
    change((p) => ({
      ...p,
      choice: !picked.current && CHOICES.includes(state.choice as ModelChoice) ? state.choice : p.choice,
      saved: [...recorded, ...p.savedHere.filter((id) => !recorded.includes(id))],
    }));
  });
  const { mutate: select } = useSelectModel();

  const pick = (next: ModelChoice) => {
    picked.current = true;
    change((p) => ({ ...p, choice: next }));
    select(next);
  };

  const onKeySaved = (provider: ModelProvider) => {
    change((p) => ({
      ...p,
      saved: p.saved.includes(provider) ? p.saved : [...p.saved, provider],
      savedHere: p.savedHere.includes(provider) ? p.savedHere : [...p.savedHere, provider],
    }));
    setChanging(null);
  };

  const onConnected = useCallback((connected: boolean) => change((p) => ({ ...p, connected })), [change]);

  return (
    <div className="model-step">
      <div role="radiogroup" className="option-list">
        {CHOICES.map((c) => {
          const selected = choice === c;
          const muted = c === "skip" && !selected;
          return (
            <div key={c}>
              <button
                type="button"
                role="radio"
                aria-checked={selected}
                className={`option-card${selected ? " option-selected" : ""}${muted ? " option-muted" : ""}`}
                onClick={() => pick(c)}
              >
                <span className="option-label">{T.options[c].label}</span>
                <span className="option-line">{T.options[c].line}</span>
              </button>
              {selected && <div className="option-expansion">{expansion(c)}</div>}
            </div>
          );
        })}
      </div>
      <p className="small muted">{T.changeLater}</p>
    </div>
  );

  function expansion(c: ModelChoice) {
    switch (c) {
      case "local":
        return <ModelDownloadPanel />;
      case "skip":
        return <p className="small muted italic">{T.skipNote}</p>;
      case "byo":
        return (
          <div className="column-gap">
            <ClaudeSubscriptionConnect onConnected={onConnected} />
            <p className="small muted center">{T.or}</p>
            {saved.length > 0 &&
              changing === null &&
              saved.map((p) => (
                <div key={p} className="row-between provider-row">
                  <span className="small ink">
                    {modelProviderLabel(p)}
                    {T.configured}
                  </span>
                  <button type="button" className="btn-outline btn-small" onClick={() => setChanging(p)}>
                    {T.change} {T.changeArrow}
                  </button>
                </div>
              ))}
            {(saved.length === 0 || changing !== null) && <ByoKeyForm key={changing ?? ""} initialProvider={changing} onSaved={onKeySaved} />}
          </div>
        );
    }
  }
}
