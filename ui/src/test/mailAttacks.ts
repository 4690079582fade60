import rows from "./mailAttacks.json";

// Known ways of smuggling code or a remote load through a mail body, for the sanitizer's unit test
// and the browser tests; the real shell's end-to-end test reads the same file. Each row is the
// attack and the text around it that must still be shown. Every payload that would run sets
// window.__pwned; every remote load points at a .example host.
export const MAIL_ATTACKS: readonly { name: string; html: string; kept: string }[] = rows;
