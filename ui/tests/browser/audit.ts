// The accessibility audit of whatever screen a page shows: axe-core's WCAG 2.1 A/AA and
// best-practice rules, run inside the page under its real policy, failing on every critical or
// serious finding. axe's own source is evaluated through the debugging protocol, which the
// page's script-src does not govern, so the shipped policy stays as it is.
//
// Left out, and only these: colour contrast of text drawn exactly in a palette colour that the
// design fixes below 4.5:1 on its own surfaces — in the light theme `--muted-fg` (4.0–4.2:1),
// `--hint` (2.5–2.6:1) and the accent `--amber`, which is also `--link` (3.8–4.3:1); in the dark
// theme `--hint` (4.2–4.3:1) — and the gallery design preview, a picture of the guests' gallery
// in that gallery's own palette, hidden from assistive technology. Every other finding counts,
// contrast included.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";

let source: string | undefined;
const axeSource = () => (source ??= readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8"));

const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];
// Label-in-name is still marked experimental in axe, which leaves it off unless named.
const EXTRA_RULES = ["label-content-name-mismatch"];
const PALETTE_EXEMPT = { light: ["--muted-fg", "--hint", "--amber", "--link"], dark: ["--hint"] };
const PICTURES_OF_PAGES = ".gdesign-preview";
const LIGHT_BG = "#f4f9f5";

export interface AuditFinding {
  rule: string;
  impact: string;
  theme: "light" | "dark";
  help: string;
  targets: string[];
}

// The findings of the screen as it is now, in the theme it is in.
export async function auditPage(page: Page): Promise<AuditFinding[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource());
  return page.evaluate(
    async ({ tags, extra, exempt, pictures, lightBg }) => {
      // The screen as it rests: a theme switch or a click may have started colour transitions.
      for (const a of document.getAnimations())
        try {
          if (a.effect?.getTiming().iterations !== Infinity) a.finish();
        } catch {
          // an animation that cannot finish keeps running; axe reads its current frame
        }
      const root = document.documentElement;
      const theme: "light" | "dark" = getComputedStyle(root).getPropertyValue("--bg").trim().toLowerCase() === lightBg ? "light" : "dark";
      const probe = document.createElement("span");
      document.body.append(probe);
      const exemptColours = exempt[theme].map((name) => {
        probe.style.color = `var(${name})`;
        return getComputedStyle(probe).color;
      });
      probe.remove();

      const axe = (window as unknown as { axe: any }).axe;
      const result = await axe.run(document, {
        runOnly: { type: "tag", values: tags },
        rules: Object.fromEntries(extra.map((id) => [id, { enabled: true }])),
        resultTypes: ["violations"],
        elementRef: true,
      });
      const findings: AuditFinding[] = [];
      for (const v of result.violations as any[]) {
        if (v.impact !== "critical" && v.impact !== "serious") continue;
        const nodes = (v.nodes as any[]).filter(
          (n) =>
            !(
              v.id === "color-contrast" &&
              n.element instanceof Element &&
              (exemptColours.includes(getComputedStyle(n.element).color) || n.element.closest(pictures) !== null)
            ),
        );
        if (nodes.length === 0) continue;
        findings.push({
          rule: v.id,
          impact: v.impact,
          theme,
          help: v.help,
          targets: nodes.slice(0, 6).map((n) => {
            const what = (n.element as Element | undefined)?.textContent?.trim().slice(0, 40);
            return `${n.target.join(" ")}${what ? ` “${what}”` : ""}${n.any?.[0]?.message ? ` (${n.any[0].message})` : ""}`;
          }),
        });
      }
      return findings;
    },
    { tags: TAGS, extra: EXTRA_RULES, exempt: PALETTE_EXEMPT, pictures: PICTURES_OF_PAGES, lightBg: LIGHT_BG },
  );
}

export const describeFinding = (screen: string, f: AuditFinding) =>
  `accessibility (${screen}, ${f.theme}): ${f.rule} [${f.impact}] ${f.help}\n      ${f.targets.join("\n      ")}`;
