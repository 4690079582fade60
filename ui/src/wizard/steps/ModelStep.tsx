import { useEffect, useRef, useState } from "react";
import { ipc } from "../../lib/ipc";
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

function providerLabel(id: string): string {
  return (COPY.model.providerLabels as Record<string, string>)[id] ?? id;
}

export function ModelStep({ onReady }: { onReady?: (ready: boolean) => void }) {
  const [choice, setChoice] = useState<ModelChoice | null>(null);
  const [saved, setSaved] = useState<ModelProvider[]>([]);
  const [changing, setChanging] = useState<ModelProvider | null>(null);
  const [connected, setConnected] = useState(false);
  const picked = useRef(false);

  useEffect(() => {
    let alive = true;
    ipc("model_state").then(
      (state) => {
        if (!alive || typeof state !== "object" || state === null) return;
        if (!picked.current && CHOICES.includes(state.choice as ModelChoice)) setChoice(state.choice);
        const providers: unknown = state.byo_providers;
        setSaved(Array.isArray(providers) ? providers.filter((p): p is ModelProvider => typeof p === "string") : []);
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);

  const ready = stepReady(choice, saved, connected);
  useEffect(() => {
    onReady?.(ready);
  }, [ready, onReady]);

  const pick = (next: ModelChoice) => {
    picked.current = true;
    setChoice(next);
    ipc("model_select", { choice: next }).catch(() => undefined);
  };

  const onKeySaved = (provider: ModelProvider) => {
    setSaved((list) => (list.includes(provider) ? list : [...list, provider]));
    setChanging(null);
  };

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
            <ClaudeSubscriptionConnect onConnected={setConnected} />
            <p className="small muted center">{T.or}</p>
            {saved.length > 0 &&
              changing === null &&
              saved.map((p) => (
                <div key={p} className="row-between provider-row">
                  <span className="small ink">
                    {providerLabel(p)}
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
