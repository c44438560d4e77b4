import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The media lab: a test-only page of the media pieces and the event screens, built beside (never
// into) the page and served by the browser tests under the page's own policy. The test set-up
// builds it with NODE_ENV "production", so it runs React's production build as the page does.
export default defineConfig({
  plugins: [react()],
  root: resolve(__dirname, "tests/browser/media"),
  publicDir: resolve(__dirname, "public"),
  base: "/",
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
