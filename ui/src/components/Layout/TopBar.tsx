import { Wordmark } from "./Wordmark";

function longDate(date: Date): string {
  return date.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" });
}

export function TopBar({
  greeting = "Good morning",
  pendingCount,
  date,
  onSettingsClick,
  greetingIsHeading = false,
}: {
  greeting?: string;
  pendingCount: number;
  date?: Date;
  onSettingsClick?: () => void;
  // The morning surface has no heading of its own: its greeting is the page's heading there.
  greetingIsHeading?: boolean;
}) {
  return (
    <header className="top-bar">
      <div className="top-bar-left">
        <Wordmark size={18} />
        <span className="top-bar-date">{longDate(date ?? new Date())}</span>
      </div>
      <div className="top-bar-right">
        {greetingIsHeading ? <h1 className="top-bar-greeting">{greeting}</h1> : <span className="top-bar-greeting">{greeting}</span>}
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
