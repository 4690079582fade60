import { useCallback, useEffect, useState } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { queryClient } from "./lib/queryClient";
import { BootstrapWindow } from "./bootstrap/BootstrapWindow";
import { useBootstrapState } from "./bootstrap/useBootstrapState";
import { ChatShell } from "./components/Chat/ChatShell";
import { SurfaceFocus } from "./components/Layout/SurfaceFocus";
import { TopBar } from "./components/Layout/TopBar";
import { CardList } from "./components/MorningSurface/CardList";
import { DemoBanner } from "./components/MorningSurface/DemoBanner";
import { StatusCenter } from "./components/StatusCenter/StatusCenter";
import { useFeatureFlags } from "./hooks/useFeatureFlags";
import { useOpenChatInBrowser } from "./hooks/useOpenChatInBrowser";
import { usePendingCount } from "./hooks/usePendingCount";
import { useTheme } from "./hooks/useTheme";
import { useWizardRecord } from "./hooks/useWizardRecord";
import { getCsrfToken } from "./lib/api";
import { errorText } from "./lib/errors";
import { isDesktopShell } from "./lib/ipc";
import type { FeatureFlags, WizardState } from "./lib/types";
import { SettingsShell } from "./settings/SettingsShell";
import { WizardHost } from "./wizard/WizardHost";

export { createQueryClient, QUERY_STALE_MS, queryClient } from "./lib/queryClient";

export type Phase = "loading" | "wizard" | "chat" | "morning" | "settings";

const MORNING_KEYS = ["morning"];

export function choosePhase(
  record: WizardState | null,
  flags: FeatureFlags,
  settingsOpen: boolean,
  wizardDismissed: boolean,
): Phase {
  if (record === null) return "loading";
  if (record.demo_mode && record.completed) return settingsOpen ? "settings" : "morning";
  const wizardNeeded = (!wizardDismissed && !record.completed) || flags.force_wizard;
  if (wizardNeeded) return "wizard";
  return settingsOpen ? "settings" : "chat";
}

export function isBrowserChatMode(): boolean {
  return !isDesktopShell && getCsrfToken() !== "";
}

export function AppBody() {
  const bootstrap = useBootstrapState();
  const flags = useFeatureFlags();
  const ready = bootstrap.phase === "ready";
  const fetchedRecord = useWizardRecord();
  // The record that the wizard's completing write answered: the root's record is read once,
  // and a demo kernel's completed record is what opens the morning surface after the wizard.
  const [completedRecord, setCompletedRecord] = useState<WizardState | null>(null);
  // With force_wizard the wizard stays after it is finished, so the completing write's record,
  // which would open the morning surface for a demo kernel, is not used then.
  const record = flags.force_wizard ? fetchedRecord : (completedRecord ?? fetchedRecord);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [wizardDismissed, setWizardDismissed] = useState(false);
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const dismissWizard = useCallback((done?: WizardState) => {
    setWizardDismissed(true);
    if (done) setCompletedRecord(done);
  }, []);

  if (!ready) return <BootstrapWindow state={bootstrap} />;

  const phase = choosePhase(record, flags, settingsOpen, wizardDismissed);
  return (
    <div className="surface">
      <SurfaceFocus view={phase} back=".top-bar .gear" settingsFirst=".settings-nav-top button" ownKeys={MORNING_KEYS} />
      {phase === "loading" && <div />}
      {phase === "wizard" && <WizardHost onDone={dismissWizard} />}
      {phase === "morning" && record && <MorningView onSettingsClick={openSettings} wizardState={record} />}
      {phase === "chat" && <BrowserHandoffView onSettingsClick={openSettings} />}
      {phase === "settings" && <SettingsView onClose={closeSettings} />}
      {(phase === "chat" || phase === "morning") && <StatusCenter />}
    </div>
  );
}

export function MorningView({ onSettingsClick, wizardState }: { onSettingsClick: () => void; wizardState: WizardState }) {
  const pending = usePendingCount();
  return (
    <div className="view">
      <TopBar pendingCount={pending} onSettingsClick={onSettingsClick} greetingIsHeading />
      <DemoBanner wizardState={wizardState} />
      <main className="view-main">
        <CardList />
      </main>
    </div>
  );
}

export function SettingsView({ onClose }: { onClose: () => void }) {
  const pending = usePendingCount();
  return (
    <div className="view">
      <TopBar pendingCount={pending} onSettingsClick={onClose} />
      <main className="view-main">
        <SettingsShell onClose={onClose} />
      </main>
    </div>
  );
}

export function BrowserHandoffView({ onSettingsClick }: { onSettingsClick: () => void }) {
  const pending = usePendingCount();
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const openChatInBrowser = useOpenChatInBrowser();

  const open = useCallback(() => {
    openChatInBrowser({
      opened: (opened) => {
        setUrl(typeof opened === "string" ? opened : String(opened));
        setError(null);
      },
      failed: (err) => setError(errorText(err, "unknown error")),
    });
  }, [openChatInBrowser]);

  useEffect(() => {
    open();
  }, [open]);

  return (
    <div className="view">
      <TopBar pendingCount={pending} onSettingsClick={onSettingsClick} />
      <main className="view-main handoff">
        <div className="handoff-column">
          <h1 className="handoff-title">Brellwyn chat is open in your browser</h1>
          <p className="body-text">Your chat runs as a local browser tab. If it didn’t open automatically, reopen it below.</p>
          {/* Always drawn, so that the failure is announced when it comes. */}
          <div role="status">{error !== null && <p className="error-line">Couldn’t open the browser: {error}</p>}</div>
          <div>
            <button type="button" className="btn-filled" onClick={open}>
              Reopen chat in browser
            </button>
          </div>
          {url !== null && <p className="handoff-url">{url}</p>}
        </div>
      </main>
    </div>
  );
}

export function BrowserChatApp() {
  const [settingsShown, setSettingsShown] = useState(false);
  return (
    <div className="surface">
      <SurfaceFocus view={settingsShown ? "settings" : "chat"} back=".chat-strip button" settingsFirst=".chat-strip button" />
      <div className="chat-strip">
        <button type="button" className="btn-muted-small" onClick={() => setSettingsShown((s) => !s)}>
          {settingsShown ? "← Back to chat" : "Settings"}
        </button>
      </div>
      <main className="view-main">
        {settingsShown ? <SettingsShell onClose={() => setSettingsShown(false)} /> : <ChatShell />}
      </main>
      {!settingsShown && <StatusCenter />}
    </div>
  );
}

export function App() {
  useTheme();
  return (
    <QueryClientProvider client={queryClient}>{isBrowserChatMode() ? <BrowserChatApp /> : <AppBody />}</QueryClientProvider>
  );
}

export default App;
