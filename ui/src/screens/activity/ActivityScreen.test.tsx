import { act, screen, within } from "@testing-library/react";
import { installIntersectionObserver } from "../../testing/dom";
import { renderScreen, SCREEN_TEST_MS } from "../screenHarness";
import { ActivityScreen } from "./ActivityScreen";

const flush = () => act(async () => {});
const entries = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) => ({
    id: from + i,
    type: i % 2 ? "media.uploaded" : "guest_joined",
    message: i === 0 ? `First of ${from}` : null,
    created_at: new Date(Date.now() - 60_000 * (i + 1)).toISOString(),
    actor_role: "owner",
  }));

describe("ActivityScreen", { timeout: SCREEN_TEST_MS }, () => {
  it("pages by 30: a full page lets the sentinel ask once more, a short one ends the list", async () => {
    const io = installIntersectionObserver();
    const { qvx } = renderScreen(<ActivityScreen />, {
      script: { answers: { activity_list: [{ value: { items: entries(30) } }, { value: { items: entries(29, 30) } }] } },
    });
    expect(await screen.findByText("First of 0")).toBeTruthy();
    expect(qvx.lastArgs("activity_list")).toEqual({ eventId: null, limit: 30, offset: 0 });
    const first = screen.getAllByRole("listitem")[1];
    expect(first.querySelector(".act-msg")!.textContent).toBe("Media uploaded"); // no message: the label stands in
    // A line cut with an ellipsis keeps its whole text as tooltip, in its own direction.
    const line = screen.getByText("First of 0");
    expect([line.getAttribute("title"), line.getAttribute("dir"), first.querySelector(".act-msg")!.getAttribute("title")]).toEqual([
      "First of 0",
      "auto",
      "Media uploaded",
    ]);
    expect(first.querySelector(".act-dot")!.className).toBe("act-dot dot-ok");
    expect(within(first).getByText("owner")).toBeTruthy();
    act(() => io.intersect());
    expect(await screen.findByText("First of 30")).toBeTruthy();
    expect(qvx.lastArgs("activity_list")).toEqual({ eventId: null, limit: 30, offset: 30 });
    expect(screen.getAllByRole("listitem")).toHaveLength(59);
    act(() => io.intersect());
    await flush();
    expect(qvx.callsOf("activity_list")).toHaveLength(2);
  });

  it("drops a load asked while one runs, and a failure replaces the list until a retry from the start", async () => {
    const io = installIntersectionObserver();
    const { qvx, user } = renderScreen(<ActivityScreen />, {
      script: { answers: { activity_list: [{ value: { items: entries(30) } }, { hold: true }, { value: { items: entries(2, 90) } }] } },
    });
    await screen.findByText("First of 0");
    act(() => io.intersect());
    await flush();
    expect(screen.getByRole("list").parentElement!.querySelector(".load-sentinel .spinner")).not.toBeNull();
    await user.click(screen.getByRole("button", { name: "Refresh" })); // dropped: a load runs
    expect(qvx.callsOf("activity_list")).toHaveLength(2);
    act(() => qvx.release("activity_list", { error: "network error: offline" }));
    expect(await screen.findByText("offline")).toBeTruthy();
    expect(screen.queryByText("First of 0")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("First of 90")).toBeTruthy();
    expect(qvx.lastArgs("activity_list")).toEqual({ eventId: null, limit: 30, offset: 0 });
  });

  it("says so when there is no activity", async () => {
    renderScreen(<ActivityScreen />, { script: { answers: { activity_list: { value: {} } } } });
    expect(await screen.findByText("No activity yet")).toBeTruthy();
    expect(screen.getByText("Actions on your events will show up here.")).toBeTruthy();
  });
});
