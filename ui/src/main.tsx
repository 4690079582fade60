import { createRoot } from "react-dom/client";
import App from "./App";
import { setCsrfToken } from "./lib/api";
import { readPageToken } from "./pageToken";
import "./styles/global.css";
import "./styles/app.css";

setCsrfToken(readPageToken(document));

const root = document.getElementById("root");
if (!root) throw new Error("#root element missing from index.html");
createRoot(root).render(<App />);
