import { screen } from "@testing-library/react";
import { renderScreen, SCREEN_TEST_MS } from "../screenHarness";
import { ProPlansScreen } from "./ProPlansScreen";

describe("ProPlansScreen", { timeout: SCREEN_TEST_MS }, () => {
  const catalog = {
    photographer_packages: [
      { key: "studio", display_name: "Studio", price_rupees: 100000, duration_days: 365, perks: ["Unlimited events"], sort_order: 3, badge: "premium" },
      { key: "starter", display_name: "Starter", price_rupees: 999, duration_days: 30, perks: ["5 events", "Face search"], sort_order: 1, tagline: "To begin" },
      { key: "pro", display_name: "Pro", price_rupees: 4999, duration_days: 0, perks: [], sort_order: 2, badge: "most_popular" },
    ],
  };

  it("shows the packages by sort order with the current one disabled", async () => {
    const { qvx, user } = renderScreen(<ProPlansScreen />, {
      script: {
        answers: {
          packages_catalog: { value: catalog },
          pro_status: { value: { active: true, package_key: "pro", expires_at: "2027-01-31T00:00:00Z" } },
        },
      },
    });
    expect(await screen.findByText("You're on pro")).toBeTruthy();
    expect(screen.getByText("Renews / expires 31 Jan 2027")).toBeTruthy();
    expect(qvx.lastArgs("packages_catalog")).toEqual({ roleScope: "photographer" });
    expect([...document.querySelectorAll(".plan-name")].map((n) => n.textContent)).toEqual(["Starter", "Pro", "Studio"]);
    expect(screen.getByText("₹1,00,000")).toBeTruthy();
    expect(screen.getByText("/ 365d")).toBeTruthy();
    expect(screen.getByText("Most popular")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Current plan" })).toHaveProperty("disabled", true);
    const upgrades = screen.getAllByRole("button", { name: "Upgrade in browser" });
    expect(upgrades.map((b) => b.className)).toEqual(["btn btn-primary btn-md btn-block", "btn btn-accent btn-md btn-block"]);
    await user.click(upgrades[0]);
    expect(qvx.lastArgs("plugin:opener|open_url")).toEqual({ url: "https://web.quorvane.test/photographer/go-pro" });
  });

  it.each([
    ["a user who is no photographer, without a call", { isPhotographer: false }, { value: {} }, 0],
    ["a photographer whose access went", {}, { error: "forbidden: no" }, 1],
  ])("shows the notice to %s", async (_name, data, answer, calls) => {
    const { qvx } = renderScreen(<ProPlansScreen />, { data, script: { answers: { packages_catalog: answer, pro_status: { error: "x" } } } });
    expect(await screen.findByText("Pro Plans is a photographer feature")).toBeTruthy();
    expect(screen.getByText("Studio plans for photographers.")).toBeTruthy();
    expect(qvx.callsOf("packages_catalog")).toHaveLength(calls);
  });
});
