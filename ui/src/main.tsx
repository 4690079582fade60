import { createRoot } from "react-dom/client";
import App from "./App";
import { setCsrfToken } from "./lib/api";
import "./styles/global.css";
import "./styles/app.css";

const PLACEHOLDER = "__CSRF_TOKEN__";

export function readPageToken(doc: Document): string {
  const content = doc.querySelector('meta[name="csrf-token"]')?.getAttribute("content") ?? "";
  return content === PLACEHOLDER ? "" : content;
}

setCsrfToken(readPageToken(document));

const root = document.getElementById("root");
if (!root) throw new Error("#root element missing from index.html");
createRoot(root).render(<App />);
