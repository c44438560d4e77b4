// Pictures named by the platform go into <img src> only when the page's policy lets them load:
// anything it would block (plain http, javascript:, file:, another custom scheme …) becomes a
// blocked image and a console error, so it counts as no picture and the element shows its
// fallback instead.

// The `img-src` sources of the policy the shell sends with the page (src/app/page_policy.cpp);
// the browser tests compare this list with the printed policy.
export const IMG_SRC = ["'self'", "data:", "blob:", "https:"] as const;

export function pictureUrl(value: unknown): string | undefined {
  if (typeof value !== "string" || value.trim() === "") return undefined;
  let url: URL;
  try {
    url = new URL(value, document.baseURI);
  } catch {
    return undefined;
  }
  return IMG_SRC.some((source) => admits(source, url)) ? value : undefined;
}

function admits(source: string, url: URL): boolean {
  if (source === "'self'") {
    // The page's origin ("app://localhost" in the shell) is opaque to the URL parser, so its own
    // files are told by the prefix of their resolved address.
    return url.href.startsWith(new URL("/", document.baseURI).href);
  }
  if (!source.endsWith(":") || url.protocol !== source) return false;
  // Of the inline and blob addresses the policy admits, only those that can hold a picture for
  // this page: image data, and blobs the page made itself.
  if (source === "data:") return /^data:image\//i.test(url.href);
  if (source === "blob:") {
    const own = new URL(document.baseURI).origin;
    return own !== "null" && url.href.startsWith(`blob:${own}/`);
  }
  return true;
}
