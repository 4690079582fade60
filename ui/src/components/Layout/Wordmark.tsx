import type { CSSProperties } from "react";

export function Wordmark({ size = 16, className, style }: { size?: number; className?: string; style?: CSSProperties }) {
  return (
    <span
      className={className}
      style={{
        fontFamily: "var(--font-sans)",
        fontSize: `${size}px`,
        fontWeight: 600,
        letterSpacing: "-0.02em",
        color: "var(--color-ink)",
        ...style,
      }}
    >
      <b style={{ fontWeight: 700 }}>Br</b>ellwyn
    </span>
  );
}
