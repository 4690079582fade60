import { useState } from "react";
import { COPY } from "../wizard/copy";
import { ModelsPanel } from "./ModelsPanel";
import { NAV, type NavItem } from "./models";

const T = COPY.settings;

export function SettingsShell({ onClose }: { onClose?: () => void }) {
  const [section, setSection] = useState<NavItem["id"]>("models");
  return (
    <div className="settings-shell">
      <nav className="settings-nav" aria-label={T.title}>
        <div className="settings-nav-top">
          <span className="settings-nav-title">{T.title}</span>
          {onClose && (
            <button type="button" className="btn-muted-small" aria-label={T.close} onClick={onClose}>
              ✕
            </button>
          )}
        </div>
        {NAV.map((item) => (
          <button
            key={item.id}
            type="button"
            className={`settings-nav-item${item.id === section ? " settings-nav-active" : ""}`}
            aria-current={item.id === section ? "page" : undefined}
            onClick={() => setSection(item.id)}
          >
            {item.label}
          </button>
        ))}
      </nav>
      <div className="settings-main">{section === "models" && <ModelsPanel />}</div>
    </div>
  );
}
