import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/kit/tokens.css";
import "../../../src/kit/kit.css";
import { MediaLab } from "./MediaLab";

// ?theme=light|dark sets the theme attribute, as the real page does once its theme is known.
const theme = new URLSearchParams(location.search).get("theme");
if (theme === "light" || theme === "dark") document.documentElement.setAttribute("data-theme", theme);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MediaLab />
  </StrictMode>,
);
