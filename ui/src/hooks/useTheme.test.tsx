import { act, render } from "@testing-library/react";
import { THEME_STORAGE_KEY } from "../lib/theme";
import { useTheme } from "./useTheme";

// A system colour-scheme preference that the test can change.
function fakeSystem(prefersDark: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const query = {
    matches: prefersDark,
    addEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.delete(fn),
  };
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList);
  return (dark: boolean) =>
    act(() => {
      query.matches = dark;
      for (const fn of listeners) fn({ matches: dark } as MediaQueryListEvent);
    });
}

function Probe() {
  useTheme();
  return null;
}

const theme = () => document.documentElement.getAttribute("data-theme");

describe("useTheme", () => {
  afterEach(() => document.documentElement.removeAttribute("data-theme"));

  it("lets a stored override win over the system and over later system changes", () => {
    window.localStorage.setItem(THEME_STORAGE_KEY, "dark");
    const setSystem = fakeSystem(false);
    render(<Probe />);
    expect(theme()).toBe("dark");
    setSystem(false);
    expect(theme()).toBe("dark");
  });

  it.each([
    ["no stored value", null],
    ["an unknown stored value", "blue"],
  ])("follows the system with %s", (_label, stored) => {
    if (stored !== null) window.localStorage.setItem(THEME_STORAGE_KEY, stored);
    const setSystem = fakeSystem(true);
    render(<Probe />);
    expect(theme()).toBe("dark");
    setSystem(false);
    expect(theme()).toBe("light");
  });

  it("treats unreadable storage as no override", () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    fakeSystem(false);
    render(<Probe />);
    expect(theme()).toBe("light");
    spy.mockRestore();
  });
});
