import { act, screen } from "@testing-library/react";
import { renderScreen, SCREEN_TEST_MS } from "../screenHarness";
import { AccountScreen } from "./AccountScreen";

describe("AccountScreen", { timeout: SCREEN_TEST_MS }, () => {
  const full = {
    studio_name: "Golden Hour Studios",
    approval_status: "approved",
    kyc_status: "pending",
    is_promoted: true,
    city: "Kochi",
    experience_years: 0,
    created_at: "2024-05-02T10:00:00Z",
    bio: "Weddings and festivals.",
    specializations: ["Weddings", "Candid"],
    website: "https://goldenhour.example",
    instagram: "javascript:alert(document.cookie)",
    facebook: "file:///etc/passwd",
    youtube: "http://youtube.example/@goldenhour",
  };

  it("shows the identity, only web links, and opens them in the browser", async () => {
    const { qvx, user } = renderScreen(<AccountScreen />, {
      script: { answers: { profile_full: { value: full }, session_info: { value: { role: "photographer", user_id: "u-7" } } } },
    });
    expect(await screen.findByText("Golden Hour Studios")).toBeTruthy();
    expect(screen.getByText("GH")).toBeTruthy();
    expect([...document.querySelectorAll(".acct-head .chip")].map((c) => c.textContent)).toEqual([
      "Photographer",
      "Studio",
      "approved",
      "KYC: pending",
      "Promoted",
    ]);
    expect(screen.getByText("Kochi · 0 yrs exp · Member since 2 May 2024")).toBeTruthy();
    expect(screen.getAllByRole("button").filter((b) => b.className === "acct-link").map((b) => b.textContent)).toEqual(["Website", "YouTube"]);
    await user.click(screen.getByRole("button", { name: "YouTube" }));
    expect(qvx.lastArgs("plugin:opener|open_url")).toEqual({ url: "http://youtube.example/@goldenhour" });
    await user.click(screen.getByRole("button", { name: "Manage on web" }));
    expect(qvx.lastArgs("plugin:opener|open_url")).toEqual({ url: "https://web.quorvane.test/account" });
    expect(screen.getByText('Full profile editing lives on the web — use "Manage on web".')).toBeTruthy();
  });

  it("without a profile shows the app's name and the account number", async () => {
    const { qvx } = renderScreen(<AccountScreen />, {
      data: { isPhotographer: false, role: "organiser", profile: null },
      script: { answers: { session_info: { value: { role: "organiser", user_id: "u-42" } } } },
    });
    expect(await screen.findByText("Account #u-42")).toBeTruthy();
    expect(screen.getByText("Quorvane")).toBeTruthy();
    expect(screen.getByText("QU")).toBeTruthy();
    expect(qvx.callsOf("profile_full")).toHaveLength(0);
  });

  it("signs out through the shell; a refusal stops the spinner", async () => {
    let answer!: (ok: boolean) => void;
    const signOut = vi.fn(() => new Promise<boolean>((r) => (answer = r)));
    const { user } = renderScreen(<AccountScreen />, { data: { signOut }, script: { answers: { profile_full: { value: {} } } } });
    const button = screen.getByRole("button", { name: "Sign out" });
    await user.click(button);
    expect(signOut).toHaveBeenCalledTimes(1);
    expect(button.getAttribute("aria-busy")).toBe("true");
    await act(async () => answer(false));
    expect(button.getAttribute("aria-busy")).toBeNull();
  });
});
