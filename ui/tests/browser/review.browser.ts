// The event page's review tabs in a real browser under the page's policy: a cull of 300 photos
// done with the keyboard alone and applied, checked against the command the page sent, and the
// screenshots of each review tab in both themes.
import { describe, expect, it } from "vitest";
import { useBrowser, type PageRun } from "./harness";

const browser = useBrowser();

const VIDEO_MISSING = [/\/media\/clip-\d+\.mp4/, /Failed to load resource: .* 404/];

interface Current {
  id: number;
  kind: string;
  verdict: string;
  position: string;
}

// The current thumbnail of the strip, as its label reads: "{name} · {kind} · {verdict}".
const current = (run: PageRun) =>
  run.page.evaluate((): Current => {
    const cur = document.querySelector(".cull-thumb.cur")!;
    const [name, kind, verdict] = cur.getAttribute("aria-label")!.split(" · ");
    return {
      id: Number(/(\d+)/.exec(name)![1]),
      kind,
      verdict,
      position: document.querySelector(".cull-pos")!.textContent!,
    };
  });

// Presses Tab until the focused element's text starts with `label` (at most 60 presses).
async function tabTo(run: PageRun, label: string) {
  for (let i = 0; i < 60; i++) {
    await run.page.keyboard.press("Tab");
    const text = await run.page.evaluate(() => document.activeElement?.textContent ?? "");
    if (text.startsWith(label)) return;
  }
  throw new Error(`no focusable element reads "${label}"`);
}

describe("cull tab in the browser", () => {
  it("culls 300 photos with the keyboard alone and applies, sending the rejects in review order", async () => {
    const run = await browser.open({ site: "media", path: "/?view=event&tab=cull&n=300&theme=light", allow: VIDEO_MISSING });
    await run.page.getByText("300 total").waitFor({ timeout: 60_000 });
    await run.screenshots("event-cull", { window: true });
    await run.page.setViewportSize({ width: 960, height: 640 });
    await run.screenshot("event-cull-min-light", { window: true });
    await run.page.setViewportSize({ width: 1280, height: 840 });

    // One pass over the review: every fourth scored shot rejected, every third burst frame kept
    // against the AI's suggestion, the rest passed over with the arrow key.
    const verdicts: Array<[number, string]> = [];
    for (let i = 0; i < 300; i++) {
      const now = await current(run);
      expect(now.position).toBe(`${i + 1} / 300`);
      let verdict = now.verdict;
      if (now.kind === "Scored" && i % 4 === 0) {
        await run.page.keyboard.press("x");
        verdict = "reject";
      } else if (now.kind === "Near-duplicate" && i % 3 === 0) {
        await run.page.keyboard.press("k");
        verdict = "keep";
      } else if (now.kind === "Suggested keeper" && i % 5 === 0) {
        // Refused: the keeper cannot be rejected, and the review stays put.
        await run.page.keyboard.press("Delete");
        await run.page.getByText("This is the AI's suggested keeper — it can't be rejected.").first().waitFor();
        expect((await current(run)).position).toBe(`${i + 1} / 300`);
        await run.page.keyboard.press("ArrowRight");
      } else {
        await run.page.keyboard.press("ArrowRight");
      }
      verdicts.push([now.id, verdict]);
    }
    const rejects = verdicts.filter(([, v]) => v === "reject").map(([id]) => id);
    expect(rejects.length).toBeGreaterThan(40);
    await run.page.getByRole("button", { name: `Apply cull (${rejects.length})` }).waitFor();
    // The strip follows the review: the last thumbnail is drawn and current, and only a window
    // of the 300 is in the page.
    expect(await run.page.locator(".cull-thumb").count()).toBeLessThan(60);

    await tabTo(run, "Apply cull");
    await run.page.keyboard.press("Enter");
    const dialog = run.page.getByRole("dialog", { name: "Apply cull?" });
    await dialog.waitFor();
    await run.screenshots("event-cull-apply", { window: true });
    await tabTo(run, `Remove ${rejects.length}`);
    await run.page.keyboard.press("Enter");
    await run.page.getByText(`Removed ${rejects.length} — reversible from the Deleted tab.`).waitFor({ timeout: 60_000 });
    await dialog.waitFor({ state: "detached" });

    const sent = await run.standIn((qvx) => qvx.callsOf("batch_delete").map((c: { args: unknown }) => c.args));
    expect(sent).toEqual([{ eventId: "ev-harbour", mediaIds: rejects, cull: true }]);
    await run.page.getByText(`${300 - rejects.length} total`).waitFor();
    expect(await run.page.getByText("0 to remove").count()).toBe(1);
    await run.close();
    // Six hundred round trips to the browser: minutes on a loaded machine.
  }, 420_000);
});

describe("review tabs in the browser", () => {
  it("shows people, a person's photos, the trash, insights and client selections in both themes", async () => {
    const run = await browser.open({ site: "media", path: "/?view=event&tab=people&n=200", allow: VIDEO_MISSING });
    await run.page.getByText("14 people · still grouping…").waitFor({ timeout: 60_000 });
    await run.screenshots("event-people", { window: true });
    await run.page.getByRole("button", { name: "Person #103" }).click();
    await run.page.getByText("Person #103 · 226 photos").waitFor();
    await run.page.locator(".mtile").first().waitFor();
    await run.screenshots("event-person", { window: true });

    await run.page.getByRole("tab", { name: /^Deleted/ }).click();
    await run.page.getByText("18 deleted").waitFor();
    await run.page.locator(".mtile").first().waitFor();
    await run.screenshots("event-deleted", { window: true });

    await run.page.getByRole("tab", { name: /^Insights/ }).click();
    await run.page.getByText("Showing the top 8 of 126 clients.").waitFor();
    await run.screenshots("event-insights", { window: true });

    await run.page.getByRole("tab", { name: /^Selections/ }).click();
    await run.page.getByText("3 people · 36 picked").waitFor();
    await run.page.getByRole("button", { name: /Priya Sharma/ }).click();
    await run.page.locator(".sel-group-body .mtile").first().waitFor();
    await run.screenshots("event-selections", { window: true });
    await run.close();
  });
});
