import { useEffect, useRef, useState } from "react";
import { useModels } from "../hooks/useModels";
import { isDesktopShell } from "../lib/ipc";
import { ByoKeyForm } from "../wizard/ByoKeyForm";
import { ClaudeSubscriptionConnect } from "../wizard/ClaudeSubscriptionConnect";
import { COPY } from "../wizard/copy";
import {
  allQualityUnknown,
  chatModelRow,
  effectiveTier,
  firstCostWarning,
  localModelName,
  measuredText,
  primaryProvider,
  providerPill,
  providersOf,
  searchModelRow,
  TIER_ORDER,
} from "./models";

const T = COPY.settings.models;
const LABELS: Record<string, string> = COPY.model.providerLabels;

const label = (provider: string) => (Object.prototype.hasOwnProperty.call(LABELS, provider) ? LABELS[provider]! : provider);

export function ModelsPanel() {
  const { data, loaded, clearKey } = useModels();
  const [formOpen, setFormOpen] = useState(false);
  // Opening the key form puts the focus on its first field; closing it, back on the button.
  const formBox = useRef<HTMLDivElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const moved = useRef(false);
  useEffect(() => {
    if (!moved.current) return;
    moved.current = false;
    if (formOpen) formBox.current?.querySelector<HTMLElement>("select, input")?.focus();
    else addButton.current?.focus();
  }, [formOpen]);
  const showForm = (open: boolean) => {
    moved.current = true;
    setFormOpen(open);
  };

  const state = loaded ? data.modelState : null;
  const providers = providersOf(state);
  const primary = primaryProvider(data.routes);
  const name = localModelName(data.catalog, state);
  const tier = effectiveTier(data.catalog, state);
  const warning = firstCostWarning(data.routes);
  const embeddingError = data.setupStatus?.embedding_model?.error;

  return (
    <div className="models-panel">
      <section>
        <h2>{T.heading}</h2>
        <p className="small muted">{T.subheading}</p>
      </section>

      <section>
        <h3>{T.onDevice}</h3>
        <div className="bordered-row">
          <span>{T.chatModel}</span>
          <span className="muted">{chatModelRow(data.setupStatus, name)}</span>
        </div>
        <div className="bordered-row" title={typeof embeddingError === "string" ? embeddingError : undefined}>
          <span>{T.searchModel}</span>
          <span className="muted">{searchModelRow(data.setupStatus)}</span>
        </div>
      </section>

      <section>
        <h3>{T.providers}</h3>
        {state !== null && providers.length === 0 ? (
          <p className="small muted italic">{T.noProviders}</p>
        ) : (
          providers.map((provider) => {
            const pill = providerPill(provider, primary);
            return (
              <div className="bordered-row" key={provider}>
                <span className="ink">{label(provider)}</span>
                <span className="row-right">
                  <span className={`pill ${pill === "Primary" ? "pill-primary" : "pill-other"}`}>{pill}</span>
                  {isDesktopShell && (
                    <button type="button" className="btn-outline btn-tiny" onClick={() => clearKey(provider)}>
                      {T.remove}
                    </button>
                  )}
                </span>
              </div>
            );
          })
        )}
        {!isDesktopShell ? (
          <p className="small muted italic">{T.keychain}</p>
        ) : formOpen ? (
          // Saving the key reads the page again by itself.
          <div ref={formBox}>
            <ByoKeyForm onSaved={() => showForm(false)} />
          </div>
        ) : (
          <div>
            <button ref={addButton} type="button" className="btn-outline btn-small" onClick={() => showForm(true)}>
              {T.addProvider}
            </button>
          </div>
        )}
      </section>

      {isDesktopShell && (
        <section>
          <h3 className="models-heading-muted">
            {COPY.model.subscription.service}
            {T.subscriptionSuffix}
          </h3>
          <ClaudeSubscriptionConnect />
        </section>
      )}

      <section>
        <h3>{T.tier}</h3>
        <div className="tier-list" role="radiogroup" aria-label={T.tier}>
          {TIER_ORDER.map((t) => {
            const checked = t === tier;
            const unavailable = t !== "balanced";
            return (
              <div
                key={t}
                role="radio"
                aria-checked={checked}
                aria-disabled={unavailable}
                className={`tier-row${checked ? " tier-checked" : ""}${unavailable ? " tier-unavailable" : ""}`}
              >
                <span className={`tier-dot${checked ? " tier-dot-filled" : ""}`} />
                <span>{T.tierLabels[t]}</span>
                {unavailable && <span className="tier-tag">{T.comingSoon}</span>}
              </div>
            );
          })}
        </div>
        <p className="small muted">{T.tierNote}</p>
      </section>

      <section>
        <h3>{T.routing}</h3>
        {warning !== null && (
          <div className="cost-banner" role="note">
            <p className="cost-title">{T.costTitle}</p>
            <p>
              {warning.text}
              {warning.others > 0 && (
                <>
                  {" "}
                  <span className="muted">{T.costMore(warning.others)}</span>
                </>
              )}
            </p>
          </div>
        )}
        <table className="models-table">
          <thead>
            <tr>
              <th>{T.columns.role}</th>
              <th>{T.columns.model}</th>
              <th>{T.columns.why}</th>
            </tr>
          </thead>
          <tbody>
            {data.routes.map((row) => (
              <tr key={row.role}>
                <td>{row.role}</td>
                <td>{row.routed ? String(row.routed.model_id ?? "") : T.unavailable}</td>
                <td>{row.routed ? String(row.routed.reason ?? "") : (row.error ?? "")}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>

      <section>
        <h3>{T.quality}</h3>
        {allQualityUnknown(data.quality) && <p className="small muted">{T.qualityNote}</p>}
        <table className="models-table">
          <thead>
            <tr>
              <th>{T.columns.model}</th>
              <th>{T.columns.verdict}</th>
              <th>{T.columns.measured}</th>
            </tr>
          </thead>
          <tbody>
            {data.quality.map((q, i) => {
              const verdict = q.verdict === "pass" || q.verdict === "fail" ? q.verdict : "unknown";
              return (
                <tr key={`${String(q.model_id)}-${i}`}>
                  <td>{String(q.display_name ?? "")}</td>
                  <td>
                    <span className={`pill pill-${verdict}`}>{T.verdicts[verdict]}</span>
                  </td>
                  <td>{measuredText(q.measured_at)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </section>
    </div>
  );
}
