import { useRef, useState } from "react";
import { useFocusKeeper } from "../components/Layout/focus";
import { COPY } from "../wizard/copy";
import { ModelsPanel } from "./ModelsPanel";
import { NAV, type NavItem } from "./models";

const T = COPY.settings;

export function SettingsShell({ onClose }: { onClose?: () => void }) {
  const [section, setSection] = useState<NavItem["id"]>("models");
  const main = useRef<HTMLDivElement>(null);
  useFocusKeeper(main);
  return (
    <div className="settings-shell">
      <nav className="settings-nav" aria-label={T.title}>
        <div className="settings-nav-top">
          <h1 className="settings-nav-title">{T.title}</h1>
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
      {/* Scrolls, so it takes the focus and the keys that scroll it. */}
      <div ref={main} className="settings-main" tabIndex={0} role="region" aria-label={NAV.find((n) => n.id === section)?.label}>
        {section === "models" && <ModelsPanel />}
      </div>
    </div>
  );
}
