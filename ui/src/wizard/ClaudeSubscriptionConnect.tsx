import { useEffect, useRef } from "react";
import { useClaudeSubscription } from "../hooks/useClaudeSubscription";
import { COPY } from "./copy";

const T = COPY.model.subscription;

export function ClaudeSubscriptionConnect({ onConnected }: { onConnected?: (connected: boolean) => void }) {
  const { state, start, disconnect, signInAgain } = useClaudeSubscription();

  // Reported at each change of the state's kind only, to the latest callback.
  const report = useRef(onConnected);
  useEffect(() => {
    report.current = onConnected;
  });
  useEffect(() => {
    report.current?.(state.kind === "connected");
  }, [state.kind]);

  return <div className="panel subscription-panel">{body()}</div>;

  function body() {
    switch (state.kind) {
      case "probing":
        return <p className="small muted">{T.checking}</p>;
      case "absent":
        return (
          <div className="column-gap">
            <p className="small muted">
              {T.offerBefore}
              {T.service}
              {T.offerAfter}
            </p>
            <div>
              <button type="button" className="btn-filled btn-small" onClick={start}>
                {T.signIn}
              </button>
            </div>
          </div>
        );
      case "launching":
        return <p className="small muted">{T.launching}</p>;
      case "waiting":
        return <p className="small">{T.waiting}</p>;
      case "connected":
        return (
          <div className="row-between">
            <span className="small ink">
              {T.connectedMark}
              {state.label}
              {T.connected}
            </span>
            <button type="button" className="btn-link" onClick={disconnect}>
              {T.disconnect}
            </button>
          </div>
        );
      case "disabled":
        return (
          <div className="row-between">
            <span className="small muted italic">{T.disconnected}</span>
            <button type="button" className="btn-outline btn-small" onClick={signInAgain}>
              {T.signInAgain}
            </button>
          </div>
        );
      case "error":
        return (
          <div className="column-gap">
            <p className="error-line">
              {T.failed} {state.message}
            </p>
            {state.offerSignIn && (
              <div>
                <button type="button" className="btn-outline btn-small" onClick={start}>
                  {T.signInAgain}
                </button>
              </div>
            )}
          </div>
        );
    }
  }
}
