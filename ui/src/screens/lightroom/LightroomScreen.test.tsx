import { act, screen, within } from "@testing-library/react";
import { renderScreen, SCREEN_TEST_MS } from "../screenHarness";
import { LightroomScreen } from "./LightroomScreen";

const SECRET = "qvlr_9f8e7d6c5b4a39281706f5e4d3c2b1a0";

const tokens = () => [
  { id: 11, label: "Studio iMac", created_at: "2026-03-04T10:00:00Z", last_used_at: null, revoked: false },
  { id: 12, label: "Travel laptop", created_at: "2026-02-01T10:00:00Z", last_used_at: new Date(Date.now() - 2 * 3600_000).toISOString(), revoked: false },
  { id: 9, label: "Old desktop", created_at: "", revoked: true },
];

function everywhere(text: string): string[] {
  const found: string[] = [];
  const root = document.documentElement;
  const inNode = (el: Element) =>
    [...el.attributes].some((a) => a.value.includes(text)) || ("value" in el && String(el.value).includes(text));
  if ((root.textContent ?? "").includes(text) || [...root.querySelectorAll("*")].some(inNode)) found.push("DOM");
  for (const store of [window.localStorage, window.sessionStorage]) {
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i)!;
      if (key.includes(text) || (store.getItem(key) ?? "").includes(text)) found.push(`storage ${key}`);
    }
  }
  return found;
}

describe("LightroomScreen", { timeout: SCREEN_TEST_MS }, () => {
  it("lists the studio's tokens with their meta lines and revoke buttons", async () => {
    const { qvx } = renderScreen(<LightroomScreen />, { script: { answers: { plugin_tokens_list: { value: tokens() } } } });
    expect(await screen.findByText("Studio iMac")).toBeTruthy();
    expect(qvx.callsOf("plugin_tokens_list")).toEqual([{ cmd: "plugin_tokens_list", args: {} }]);
    expect(screen.getByText("Created 4 Mar 2026 · never used")).toBeTruthy();
    expect(screen.getByText("Created 1 Feb 2026 · used 2h ago")).toBeTruthy();
    const old = screen.getByText("Old desktop").closest("li")!;
    expect(within(old).getByText("Created — · never used")).toBeTruthy();
    expect(within(old).getByText("Revoked")).toBeTruthy();
    expect(within(old).queryByRole("button", { name: "Revoke" })).toBeNull();
    expect(screen.getAllByRole("button", { name: "Revoke" })).toHaveLength(2);
  });

  it("shows a minted token once, and after the dialog closes it is nowhere in the page or its storage", async () => {
    const logged = (["log", "info", "warn", "error", "debug"] as const).map((m) => vi.spyOn(console, m));
    const { qvx, user } = renderScreen(<LightroomScreen />, {
      data: { actingPhotographerId: " ph-7 ", isCrew: true, actingStudio: { photographer_id: "ph-7", studio_name: "  ", owner_name: " Meera " } },
      script: {
        answers: {
          plugin_tokens_list: [{ value: [] }, { value: [{ id: 20, label: "Studio iMac", created_at: "2026-03-04T10:00:00Z", revoked: false }] }],
          plugin_token_create: { value: { id: 20, token: SECRET } },
        },
      },
    });
    expect(await screen.findByText("No tokens yet")).toBeTruthy();
    expect(screen.getByText("Meera").tagName).toBe("B");
    await user.click(screen.getAllByRole("button", { name: "New token" })[0]);
    const mintButton = screen.getByRole("button", { name: "Mint token" });
    expect(mintButton).toHaveProperty("disabled", true);
    const input = screen.getByRole("textbox", { name: "Label" });
    expect(document.activeElement).toBe(input);
    await user.type(input, "  Studio iMac {Enter}");
    expect(qvx.lastArgs("plugin_token_create")).toEqual({ label: "Studio iMac", actingPhotographerId: " ph-7 " });

    const dialog = await screen.findByRole("dialog", { name: "Copy your token now" });
    expect(within(dialog).getByText(SECRET)).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "New plugin token" })).toBeNull();
    await user.click(within(dialog).getByRole("button", { name: "Copy token" }));
    expect(await navigator.clipboard.readText()).toBe(SECRET);
    expect(await screen.findByText("Token copied.")).toBeTruthy();

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(await screen.findByText("Created 4 Mar 2026 · never used")).toBeTruthy();
    expect(qvx.callsOf("plugin_tokens_list").map((c) => c.args)).toEqual([
      { actingPhotographerId: " ph-7 " },
      { actingPhotographerId: " ph-7 " },
    ]);
    expect(everywhere(SECRET)).toEqual([]);
    expect(logged.flatMap((l) => l.mock.calls.flat()).map(String).join(" ")).not.toContain(SECRET);
  });

  it("the Done button drops the token too; a failed mint keeps the dialog open", async () => {
    const { qvx, user } = renderScreen(<LightroomScreen />, {
      script: { answers: { plugin_tokens_list: { value: [] }, plugin_token_create: [{ error: "backend 422: label taken" }, { value: { token: SECRET } }] } },
    });
    await screen.findByText("No tokens yet");
    await user.click(screen.getAllByRole("button", { name: "New token" })[1]); // the empty state's
    await user.type(screen.getByRole("textbox", { name: "Label" }), "Desk");
    await user.click(screen.getByRole("button", { name: "Mint token" }));
    expect(await screen.findByText("Couldn't mint token: backend 422: label taken")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "New plugin token" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Mint token" }));
    await user.click(await screen.findByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(everywhere(SECRET)).toEqual([]);
    expect(qvx.callsOf("plugin_token_create")).toHaveLength(2);
  });

  // The show-once dialog opens as the mint dialog closes: its way back is the mint dialog's.
  it("after Done the focus is back on “New token”", async () => {
    const { user } = renderScreen(<LightroomScreen />, {
      script: { answers: { plugin_tokens_list: { value: tokens() }, plugin_token_create: { value: { token: SECRET } } } },
    });
    await screen.findByText("Studio iMac");
    const opener = screen.getByRole("button", { name: "New token" });
    await user.click(opener);
    await user.type(screen.getByRole("textbox", { name: "Label" }), "Desk");
    await user.click(screen.getByRole("button", { name: "Mint token" }));
    await user.click(await screen.findByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("revokes without asking and lists again; a failure is a toast", async () => {
    const { qvx, user } = renderScreen(<LightroomScreen />, {
      script: { answers: { plugin_tokens_list: { value: tokens() }, plugin_token_revoke: [{ value: null }, { error: "network error: offline" }] } },
    });
    await screen.findByText("Studio iMac");
    const [first, second] = screen.getAllByRole("button", { name: "Revoke" });
    await user.click(first);
    expect(await screen.findByText("Token revoked.")).toBeTruthy();
    expect(qvx.lastArgs("plugin_token_revoke")).toEqual({ id: 11 });
    expect(qvx.callsOf("plugin_tokens_list")).toHaveLength(2);
    await user.click(second);
    expect(await screen.findByText("Revoke failed: network error: offline")).toBeTruthy();
  });

  it.each([
    ["an organiser", { isPhotographer: false, isCrew: false }, "The Lightroom plugin is a photographer feature", 0],
    ["crew without a studio yet", { isPhotographer: false, isCrew: true, actingPhotographerId: null }, "Loading your studio…", 0],
    ["crew whose access went", { isPhotographer: false, isCrew: true, actingPhotographerId: "ph-2" }, "You can't manage this studio's plugin tokens", 1],
  ])("%s sees the right notice", async (_name, data, text, calls) => {
    const { qvx } = renderScreen(<LightroomScreen />, {
      data,
      script: { answers: { plugin_tokens_list: { error: "forbidden: not your studio" } } },
    });
    expect(await screen.findByText(text)).toBeTruthy();
    await act(async () => {});
    expect(qvx.callsOf("plugin_tokens_list")).toHaveLength(calls);
  });

  it("the notice's action and the download buttons open the web site", async () => {
    const { qvx, user } = renderScreen(<LightroomScreen />, { script: { answers: { plugin_tokens_list: { value: [] } } } });
    await screen.findByText("No tokens yet");
    await user.click(screen.getByRole("button", { name: "Download plugin (.zip)" }));
    expect(qvx.lastArgs("plugin:opener|open_url")).toEqual({ url: "https://web.quorvane.test/downloads/Quorvane-Lightroom-Plugin.zip" });
  });
});
