import "./morning.css";
import type { ActionClass } from "../../lib/types";
import { COLORS } from "./cards";
import { useDocumentTheme } from "./documentTheme";

export function ActionBadge({ actionClass }: { actionClass: ActionClass }) {
  const theme = useDocumentTheme();
  const colors = (COLORS[actionClass] ?? COLORS.READ)[theme];
  return (
    <span className="action-badge" style={{ background: colors.background, color: colors.text }}>
      {String(actionClass ?? "").toUpperCase()}
    </span>
  );
}
