// The picture filter follows the page's policy: its list is the policy's img-src as the shell
// prints it, and under that policy in Chromium every address it takes loads without a violation
// while every one it refuses would have been blocked.
import { execFileSync } from "node:child_process";
import { expect, it } from "vitest";
import { IMG_SRC } from "../../src/lib/pictures";
import { useBrowser } from "./harness";
import { POLICY_TOOL } from "./paths";

const browser = useBrowser();

it("takes the policy's img-src sources, no more", () => {
  const policy = execFileSync(POLICY_TOOL, [], { encoding: "utf8" }).trim();
  const imgSrc = policy
    .split("; ")
    .map((d) => d.split(" "))
    .find(([name]) => name === "img-src");
  expect(imgSrc?.slice(1)).toEqual([...IMG_SRC]);
});

// Port 9 of the loopback is one the browser never connects to: an address the policy admits
// fails there as a request, one it refuses is blocked first. Both are what this test looks at.
const BLOCKED = [
  /policy violation: img-src blocked/,
  /violates the following Content Security Policy directive: "img-src/,
  /request failed: .* \(csp\)/,
  /net::ERR_UNSAFE_PORT/,
];

it("takes exactly the pictures the policy lets load", async () => {
  const run = await browser.open({ site: "media", path: "/?view=grid&n=1", allow: BLOCKED });
  await run.page.locator(".mtile").first().waitFor();
  const outcomes = await run.page.evaluate(async () => {
    const own = URL.createObjectURL(new Blob([new Uint8Array([0x47, 0x49, 0x46])], { type: "image/gif" }));
    const candidates = [
      "https://127.0.0.1:9/cover.jpg",
      "http://127.0.0.1:9/cover.jpg",
      "data:image/gif;base64,R0lGODlhAQABAAAAACw=",
      "/Sunset.png",
      own,
      "qvxmedia://localhost/%2Fhome%2Fana%2FIMG_1.JPG",
      "ftp://127.0.0.1:9/cover.jpg",
    ];
    const blocked = (src: string) =>
      new Promise<boolean>((done) => {
        let violated = false;
        const seen = (e: SecurityPolicyViolationEvent) => {
          if (e.violatedDirective.startsWith("img-src")) violated = true;
        };
        document.addEventListener("securitypolicyviolation", seen);
        const img = new Image();
        const end = () => setTimeout(() => {
          document.removeEventListener("securitypolicyviolation", seen);
          done(violated);
        }, 100);
        img.onload = end;
        img.onerror = end;
        img.src = src;
      });
    const out: Array<[string, boolean, boolean]> = [];
    for (const src of candidates) out.push([src, window.__lab!.pictureUrl(src) !== undefined, !(await blocked(src))]);
    return out;
  });
  for (const [src, taken, loads] of outcomes) expect(taken, src).toBe(loads);
  expect(outcomes.filter(([, taken]) => taken).length).toBe(4);
  await run.close();
});
