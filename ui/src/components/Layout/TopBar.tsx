import { Wordmark } from "./Wordmark";

function longDate(date: Date): string {
  return date.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" });
}

export function TopBar({
  greeting = "Good morning",
  pendingCount,
  date,
  onSettingsClick,
}: {
  greeting?: string;
  pendingCount: number;
  date?: Date;
  onSettingsClick?: () => void;
}) {
  return (
    <header className="top-bar">
      <div className="top-bar-left">
        <Wordmark size={18} />
        <span className="top-bar-date">{longDate(date ?? new Date())}</span>
      </div>
      <div className="top-bar-right">
        <span className="top-bar-greeting">{greeting}</span>
        {/* A role that may carry a name, so assistive technology reads the label. */}
        <span className="pill-agent" role="status" aria-label={`${pendingCount} pending`}>
          {pendingCount}
        </span>
        <button type="button" className="gear" aria-label="Settings" onClick={onSettingsClick}>
          ⚙
        </button>
      </div>
    </header>
  );
}
