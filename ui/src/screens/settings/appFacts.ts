import { version } from "../../../package.json";

// Facts of this build shown on the Settings screen. They are fixed when the application is built:
// the platform API base the native side uses unless QUORVANE_API_BASE says otherwise, and the
// application's version (the build refuses a package.json whose version is not the project's).
export const BUILTIN_API_BASE = "https://api.quorvane.app/v1";
export const APP_VERSION: string = version;
export const PARALLEL_UPLOADS = "16 streams";

/** The API base as shown: without its scheme. */
export const apiBaseShown = (base: string = BUILTIN_API_BASE) => base.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
