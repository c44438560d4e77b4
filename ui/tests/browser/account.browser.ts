// The account screens, Camera Connect, the Lightroom tokens and the sharing dialogs in Chromium
// under the shell's policy, signed in through the stand-in bridge; screenshots in both themes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser, type PageRun } from "./harness";

const browser = useBrowser();
const LONG = 180_000;
const MB = 1024 * 1024;
const ago = (min: number) => new Date(Date.now() - min * 60_000).toISOString();
const later = (min: number) => new Date(Date.now() + min * 60_000).toISOString();

const EVENTS = [
  { id: "ev-wedding", name: "Harbour wedding", date: "2026-06-20", is_uploadable: true },
  { id: "ev-gala", name: "Winter gala", date: "2026-01-10", is_uploadable: true },
];

const ANSWERS: Record<string, unknown> = {
  session_info: { value: { role: "photographer", user_id: "u-101" } },
  current_user: { value: { name: "Meera Kapoor", plan: "Studio Pro", total_events: 12, total_photos: 8400, is_photographer: true } },
  storage_usage: { value: { photos: 8150, media: 8400, videos: 250, events: 12, used_bytes: null, total_bytes: null } },
  system_settings: { value: { default_event_cover_url: null, default_event_cover_focal_x: 0.5, default_event_cover_focal_y: 0.5, gallery_zip_export_enabled: true } },
  managed_pages: { value: { items: [] } },
  list_events: { value: EVENTS },
  list_watches: { value: [] },
  upload_queue: { value: [] },
  "plugin:updater|check": { value: null },
  activity_list: {
    value: {
      items: [
        { id: 1, type: "media.uploaded", message: "312 photos uploaded to Harbour wedding", created_at: ago(4), actor_role: "owner" },
        { id: 2, type: "guest_joined", message: "Ananya joined Harbour wedding", created_at: ago(35), actor_role: "guest" },
        { id: 3, type: "zip.download", message: "Gallery ZIP downloaded (web size)", created_at: ago(180), actor_role: "client" },
        { id: 4, type: "plugin_token.revoked", message: null, created_at: ago(60 * 26), actor_role: "owner" },
        { id: 5, type: "event.created", message: "Winter gala created", created_at: ago(60 * 24 * 9), actor_role: "owner" },
        { id: 6, type: "face_search", message: "Guest searched by selfie", created_at: ago(60 * 24 * 12), actor_role: "guest" },
      ],
    },
  },
  profile_full: {
    value: {
      studio_name: "Golden Hour Studios",
      approval_status: "approved",
      kyc_status: "verified",
      promotion_tier: "Gold",
      is_promoted: true,
      city: "Kochi",
      experience_years: 8,
      created_at: "2023-04-12T10:00:00Z",
      bio: "Weddings, festivals and quiet portraits along the Malabar coast.",
      specializations: ["Weddings", "Candid", "Festivals"],
      website: "https://goldenhour.example",
      instagram: "https://instagram.example/goldenhour",
      youtube: "javascript:alert(1)",
      total_photos: 8400,
      total_events: 12,
      total_bookings_completed: 46,
      total_reviews: 31,
    },
  },
  plans_mine: { value: { account_plan: { storage_used_bytes: 950 * MB, storage_budget_bytes: 1024 * MB, tier: "studio_pro", active_event_limit: 10 } } },
  packages_catalog: {
    value: {
      photographer_packages: [
        { key: "studio", display_name: "Studio", tagline: "For busy teams", price_rupees: 100000, duration_days: 365, perks: ["Unlimited events", "White-label galleries", "Priority face-search"], sort_order: 3, badge: "premium" },
        { key: "starter", display_name: "Starter", tagline: "Your first paid season", price_rupees: 999, duration_days: 30, perks: ["10 active events", "Face search"], sort_order: 1 },
        { key: "pro", display_name: "Pro", tagline: "Most photographers pick this", price_rupees: 4999, duration_days: 90, perks: ["40 active events", "Custom domain", "Downloads analytics"], sort_order: 2, badge: "most_popular" },
      ],
    },
  },
  pro_status: { value: { active: true, package_key: "pro", display_name: "Pro", expires_at: "2027-03-31T00:00:00Z" } },
  plugin_tokens_list: {
    value: [
      { id: 11, label: "Studio iMac", created_at: "2026-03-04T10:00:00Z", last_used_at: ago(90), revoked: false },
      { id: 12, label: "Travel laptop", created_at: "2026-05-19T10:00:00Z", last_used_at: null, revoked: false },
      { id: 9, label: "Old desktop", created_at: "2025-11-02T10:00:00Z", last_used_at: ago(60 * 24 * 40), revoked: true },
    ],
  },
  plugin_token_create: { value: { id: 13, token: "qvlr_9f8e7d6c5b4a39281706f5e4d3c2b1a0ffee" } },
  camera_access: { value: { enabled: true } },
  camera_models: {
    value: {
      models: [
        { model_key: "canon-r5", label: "EOS R5", make: "Canon", selected_protocol: "ftps", note: "Built-in Wi-Fi, FTPS", needs_accessory: false },
        { model_key: "canon-r6", label: "EOS R6 Mark II", make: "Canon", selected_protocol: "ftps", needs_accessory: false },
        { model_key: "canon-5d4", label: "EOS 5D Mark IV", make: "Canon", selected_protocol: "auto", note: "Needs the WFT-E7 transmitter", needs_accessory: true },
        { model_key: "nikon-z9", label: "Z9", make: "Nikon", selected_protocol: "ftps", needs_accessory: false },
        { model_key: "sony-a1", label: "Alpha 1", make: "Sony", selected_protocol: "ftps", needs_accessory: false },
        { model_key: "fuji-xh2s", label: "X-H2S", make: "Fujifilm", selected_protocol: "sftp", needs_accessory: false },
        { model_key: "leica-sl3", label: "SL3", make: "Leica", selected_protocol: "c2c", needs_accessory: false },
      ],
    },
  },
  albums_list: { value: { items: [{ id: 7, name: "Ceremony" }, { id: 8, name: "Reception" }] } },
  camera_session_create: {
    value: {
      session_id: "cs-1",
      host: "ingest.quorvane.app",
      port: 2121,
      username: "cam_hw_7f3a",
      password: "Vq7-pL2x-9RkT",
      protocol: "ftps",
      passive_port_range: "50000-50100",
      tls_fingerprint: "SHA256:4F:9A:1C:22:7E:B0:5D:13:8C:61:AF:02:9E:47:D3:B8",
      expires_at: later(8 * 60),
    },
  },
  camera_session_status: { value: { received_count: 148, bytes_received: 3.4 * 1024 * MB, last_seen_at: ago(1) } },
};

async function signedIn(extra: Record<string, unknown> = {}, viewport?: { width: number; height: number }): Promise<PageRun> {
  const run = await browser.open({ bridge: { answers: { ...ANSWERS, ...extra } }, viewport });
  await run.page.getByRole("navigation", { name: "Primary" }).waitFor();
  return run;
}

const go = async (page: Page, label: string, heading: string) => {
  await page.getByRole("navigation", { name: "Primary" }).getByRole("button", { name: label, exact: true }).click();
  await page.getByRole("main").getByRole("heading", { name: heading, exact: true }).first().waitFor();
};

describe("account screens", () => {
  it("activity, storage, plans, settings and account in both themes", { timeout: LONG }, async () => {
    const run = await signedIn();
    const { page } = run;
    await go(page, "Activity", "Activity");
    await page.getByText("312 photos uploaded to Harbour wedding").waitFor();
    await run.screenshots("account-activity");
    await go(page, "Storage", "Storage");
    await page.getByText("74.0 MB left").waitFor();
    await run.screenshots("account-storage");
    await go(page, "Pro Plans", "Pro Plans");
    await page.getByText("You're on Pro").waitFor();
    await run.screenshots("account-plans");
    await go(page, "Settings", "Settings");
    await run.screenshots("account-settings");
    await go(page, "Account", "Account");
    await page.getByText("Golden Hour Studios").waitFor();
    // The profile's javascript: link is not offered.
    expect(await page.locator(".acct-link").allTextContents()).toEqual(["Website", "Instagram"]);
    await run.screenshots("account-account");
    await run.close();
  });

  it("the empty and failed states", { timeout: LONG }, async () => {
    const run = await signedIn({
      activity_list: { value: { items: [] } },
      plans_mine: { value: { account_plan: null } },
      storage_usage: { error: "network error: offline" },
    });
    const { page } = run;
    await go(page, "Activity", "Activity");
    await page.getByText("No activity yet").waitFor();
    await run.screenshots("account-activity-empty");
    await go(page, "Storage", "Storage");
    await page.getByText(/^Free plan/).waitFor();
    await run.screenshots("account-storage-free");
    await run.close();
  });
});

describe("Lightroom tokens", () => {
  it("the list, the mint dialog and the show-once dialog; the token is gone once it closes", { timeout: LONG }, async () => {
    const run = await signedIn();
    const { page } = run;
    await go(page, "Lightroom", "Lightroom plugin");
    await page.getByText("Travel laptop").waitFor();
    await run.screenshots("lightroom");
    await page.getByRole("button", { name: "New token" }).first().click();
    await page.getByRole("textbox", { name: "Label" }).fill("Edit suite");
    await run.screenshots("lightroom-mint");
    await page.getByRole("button", { name: "Mint token" }).click();
    await page.getByRole("dialog", { name: "Copy your token now" }).waitFor();
    await run.screenshots("lightroom-token-once");
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    const leaks = await page.evaluate((secret) => {
      const found: string[] = [];
      if (document.documentElement.outerHTML.includes(secret)) found.push("DOM");
      for (const s of [localStorage, sessionStorage])
        for (let i = 0; i < s.length; i++) if ((s.getItem(s.key(i)!) ?? "").includes(secret)) found.push(s.key(i)!);
      return found;
    }, "qvlr_9f8e7d6c5b4a39281706f5e4d3c2b1a0ffee");
    expect(leaks).toEqual([]);
    await run.close();
  });
});

describe("Camera Connect", () => {
  it("brands, a brand's models, a live session with its set-up, and the advanced card", { timeout: LONG }, async () => {
    const run = await signedIn();
    const { page } = run;
    await go(page, "Camera Connect", "Connect a camera");
    await page.getByText("Canon", { exact: true }).waitFor();
    await run.screenshots("camera-brands");
    await page.getByText("Canon", { exact: true }).click();
    await page.getByText("EOS R5").click();
    await page.getByText("Connection details").waitFor();
    await page.getByText("Receiving").waitFor();
    // The live dot's ring (3 px of shadow) keeps clear of the word beside it.
    const clear = await page.locator(".cam-dot-on").evaluate((dot) => {
      const word = [...dot.parentElement!.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.includes("Receiving"))!;
      const range = document.createRange();
      range.selectNodeContents(word);
      return range.getBoundingClientRect().left - (dot.getBoundingClientRect().right + 3);
    });
    expect(clear).toBeGreaterThanOrEqual(3);
    await page.getByRole("button", { name: "Advanced" }).click();
    await run.screenshots("camera-session");
    await page.getByText("EOS 5D Mark IV").click();
    await page.getByText("This body can't transfer over Wi-Fi on its own").waitFor();
    await run.screenshots("camera-accessory");
    await run.close();
  });

  it("at the minimum window size", { timeout: LONG }, async () => {
    const run = await signedIn({}, { width: 960, height: 640 });
    const { page } = run;
    await go(page, "Camera Connect", "Connect a camera");
    await page.getByText("Sony", { exact: true }).click();
    await page.getByText("Alpha 1").click();
    await page.getByText("Connection details").waitFor();
    const overflow = await page.evaluate(() => {
      const el = document.querySelector(".page") as HTMLElement;
      return el.scrollWidth - el.clientWidth;
    });
    expect(overflow).toBeLessThanOrEqual(0);
    await run.screenshot("camera-session-small");
    await run.close();
  });
});
