import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installStandInBridge } from "../testing/standInBridge";
import { pictureUrl } from "./pictures";

// As in the shell: the page at app://localhost/, local files behind the media scheme. What the
// policy's img-src ('self' data: blob: https:) lets load, and of data and blob addresses only those
// that can be a picture of this page.
describe("pictureUrl", () => {
  let base: HTMLBaseElement;
  beforeEach(() => {
    installStandInBridge(window, { mediaBase: "qvxmedia://localhost/" });
    base = document.createElement("base");
    base.href = "app://localhost/index.html";
    document.head.append(base);
  });
  afterEach(() => base.remove());

  it.each([
    ["https://cdn.quorvane.test/t/1.jpg", true],
    ["HTTPS://cdn.quorvane.test/t/1.jpg", true],
    ["data:image/jpeg;base64,/9j/4AAQ", true],
    ["DATA:IMAGE/PNG;base64,iVBORw0K", true],
    ["data:image/svg+xml,%3Csvg%2F%3E", true],
    // the page's own files
    ["/Sunset.png", true],
    ["app://localhost/Sunset.png", true],
    // anything else is no picture: plain http, the local media route (a media source only) …
    ["http://127.0.0.1:7001/media/1.jpg", false],
    ["HTTP://cdn.quorvane.test/c.jpg", false],
    ["qvxmedia://localhost/%2Fhome%2Fana%2FIMG_1.JPG", false],
    ["javascript:alert(1)", false],
    ["  JavaScript:alert(1)", false],
    ["java\tscript:alert(1)", false],
    ["data:text/html,<script>alert(1)</script>", false],
    ["data:,hello", false],
    ["file:///etc/passwd", false],
    ["blob:https://cdn.quorvane.test/8d3c", false],
    ["ftp://files.test/1.jpg", false],
    ["qvxmedia://elsewhere/%2Fetc%2Fpasswd", false],
    ["qvxmedia://localhost.evil/x", false],
    ["app://elsewhere/x.png", false],
    ["//cdn.quorvane.test/1.jpg", false],
    ["http://[bad", false],
    ["", false],
    ["   ", false],
  ])("%j → %s", (value, allowed) => {
    expect(pictureUrl(value)).toBe(allowed ? value : undefined);
  });

  it("takes blobs of the page's own origin only", () => {
    base.href = "http://127.0.0.1:5173/index.html";
    expect(pictureUrl("blob:http://127.0.0.1:5173/8d3c")).toBe("blob:http://127.0.0.1:5173/8d3c");
    expect(pictureUrl("blob:http://127.0.0.1:5174/8d3c")).toBeUndefined();
    expect(pictureUrl("http://127.0.0.1:5173/Sunset.png")).toBe("http://127.0.0.1:5173/Sunset.png");
  });

  it.each([[null], [undefined], [42], [{ href: "https://x.test/1.jpg" }]])("%j is no picture", (value) => {
    expect(pictureUrl(value)).toBeUndefined();
  });
});
