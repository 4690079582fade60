export type Theme = "light" | "dark";

export const THEME_STORAGE_KEY = "brellwyn-theme";

export function applyTheme(theme: Theme): void {
  if (typeof document === "undefined") return;
  document.documentElement.setAttribute("data-theme", theme);
}

// The stored manual override; storage that cannot be read counts as none.
export function readThemeOverride(): Theme | null {
  try {
    const value = window.localStorage.getItem(THEME_STORAGE_KEY);
    return value === "light" || value === "dark" ? value : null;
  } catch {
    return null;
  }
}

export function writeThemeOverride(theme: Theme): void {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // A theme that cannot be stored still applies for this page.
  }
}

export function systemPrefersDark(): boolean {
  try {
    return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

export function initialTheme(): Theme {
  return readThemeOverride() ?? (systemPrefersDark() ? "dark" : "light");
}
