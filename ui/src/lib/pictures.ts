// Pictures named by the platform go into <img src> only when they are web pictures: http(s), an
// inline image, the page's own files or the local media route. Anything else (javascript:, file:,
// data:text/html, another custom scheme …) the policy would block with a console error, so it
// counts as no picture and the element shows its fallback instead.
import { localMediaBase } from "../bridge/bridge";

export function pictureUrl(value: unknown): string | undefined {
  if (typeof value !== "string" || value.trim() === "") return undefined;
  let url: URL;
  try {
    url = new URL(value, document.baseURI);
  } catch {
    return undefined;
  }
  if (url.protocol === "http:" || url.protocol === "https:") return value;
  if (url.protocol === "data:") return /^data:image\//i.test(url.href) ? value : undefined;
  // The page's origin ("app://localhost" in the shell) is opaque to the URL parser, so its own
  // files are told by the prefix of their resolved address.
  const own = new URL("/", document.baseURI).href;
  const media = localMediaBase();
  return url.href.startsWith(own) || (media !== "" && url.href.startsWith(media)) ? value : undefined;
}
