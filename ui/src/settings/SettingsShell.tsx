// Placeholder until the settings panels are built; it receives the close action it will offer.
export function SettingsShell(_props: { onClose?: () => void }) {
  return <div className="placeholder" data-placeholder="SettingsShell" />;
}
