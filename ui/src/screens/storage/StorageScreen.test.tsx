import { act, screen } from "@testing-library/react";
import { renderScreen, SCREEN_TEST_MS } from "../screenHarness";
import { StorageScreen } from "./StorageScreen";

const MB = 1024 * 1024;

describe("StorageScreen", { timeout: SCREEN_TEST_MS }, () => {
  it("shows the plan meter in danger above 90 % and the media split", async () => {
    renderScreen(<StorageScreen />, {
      data: { storage: { photos: 1000, media: 1200, videos: 200, events: 4, used_bytes: null, total_bytes: null } },
      script: {
        answers: {
          profile_full: { value: { total_bookings_completed: 12, total_reviews: 3 } },
          plans_mine: { value: { account_plan: { storage_used_bytes: 950 * MB, storage_budget_bytes: 1024 * MB, tier: "studio_pro", active_event_limit: 1 } } },
        },
      },
    });
    expect(await screen.findByText("950 MB")).toBeTruthy();
    expect(document.querySelector(".sm-of")!.textContent).toBe(" of 1.0 GB used");
    expect(screen.getByText("74.0 MB left")).toBeTruthy();
    expect(screen.getByText("Studio Pro")).toBeTruthy();
    expect(screen.getByText("1 active event included")).toBeTruthy();
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe("93");
    expect(bar.closest(".storage-meter")!.className).toContain("sm-danger");
    expect(screen.getByText("1,000 photos · 200 videos")).toBeTruthy();
    expect(screen.getByText("Bookings")).toBeTruthy();
    expect(screen.getByText("12")).toBeTruthy();
  });

  it("a null plan is the free plan", async () => {
    const { qvx } = renderScreen(<StorageScreen />, {
      data: { isPhotographer: false },
      script: { answers: { plans_mine: { value: { account_plan: null } } } },
    });
    expect(await screen.findByText(/^Free plan — no account storage budget yet/)).toBeTruthy();
    expect(screen.queryByText("Storage shown is for your own account. Studio plan storage isn't available here yet.")).toBeNull();
    expect(screen.queryByText("Bookings")).toBeNull();
    expect(qvx.callsOf("profile_full")).toHaveLength(0);
  });

  it("a budget of 0 reads 0 % and 0 B left; a failed plan load other than server-down is no plan", async () => {
    renderScreen(<StorageScreen />, {
      script: { answers: { profile_full: { value: {} }, plans_mine: { value: { account_plan: { tier: "basic", storage_used_bytes: 10, storage_budget_bytes: 0 } } } } },
    });
    expect(await screen.findByText("0 B left")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("0");
    expect(screen.getByText("Basic")).toBeTruthy();
  });

  it("a photographer without a plan but with events hears about studio storage", async () => {
    renderScreen(<StorageScreen />, { script: { answers: { profile_full: { value: {} }, plans_mine: { error: "backend 404: none" } } } });
    expect(await screen.findByText("Storage shown is for your own account. Studio plan storage isn't available here yet.")).toBeTruthy();
  });

  it("a server-down plan load shows the unavailable state after its retries", async () => {
    vi.useFakeTimers();
    renderScreen(<StorageScreen />, {
      fakeTimers: true,
      script: { answers: { profile_full: { value: {} }, plans_mine: { error: "backend 503: maintenance" } } },
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText("Reconnecting — this is usually a brief hiccup on our end…")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(2400));
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
    expect(screen.queryByText(/^Free plan/)).toBeNull();
  });

  it("never stays on “Loading library…”: with nothing to show it offers a retry that can succeed", async () => {
    const { qvx, user } = renderScreen(<StorageScreen />, {
      data: { isPhotographer: false, storage: null },
      script: {
        answers: {
          plans_mine: { value: { account_plan: null } },
          storage_usage: [{ error: "network error: offline" }, { value: { photos: 5, media: 7, videos: 2, events: 1, used_bytes: null, total_bytes: null } }],
        },
      },
    });
    expect(await screen.findByText("offline")).toBeTruthy();
    expect(screen.queryByText("Loading library…")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("5 photos · 2 videos")).toBeTruthy();
    expect(qvx.callsOf("storage_usage")).toHaveLength(2);
  });
});
