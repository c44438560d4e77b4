import { act, screen, waitFor, within } from "@testing-library/react";
import type { Answer } from "../../../testing/standInBridge";
import { renderScreen, SCREEN_TEST_MS } from "../../screenHarness";
import { avatarLetter, memberMeta, memberName, statusChip, type TeamMember } from "./team";
import { CrewTab, GuestsTab } from "./TeamTabs";

const toastTexts = () => [...document.querySelectorAll(".toast-msg")].map((t) => t.textContent);

describe("team member rows", () => {
  it.each<[string, TeamMember, string, string | undefined, string]>([
    ["display name with e-mail", { id: 1, display_name: "ana lima", email: "ana@x.test", phone: "+1 555" }, "ana lima", "ana@x.test", "A"],
    ["display name with phone only", { id: 2, display_name: "Bo", phone: "+1 555" }, "Bo", "+1 555", "B"],
    ["e-mail and phone, no name", { id: 3, email: "cy@x.test", phone: "+44 20" }, "cy@x.test", "+44 20", "C"],
    ["e-mail only", { id: 4, email: "dee@x.test" }, "dee@x.test", undefined, "D"],
    ["phone only", { id: 5, phone: "+91 98" }, "+91 98", undefined, "+"],
    ["nothing but an id", { id: 42 }, "#42", undefined, "#"],
  ])("%s", (_, m, name, meta, letter) => {
    expect(memberName(m)).toBe(name);
    expect(memberMeta(m)).toBe(meta);
    expect(avatarLetter(m)).toBe(letter);
  });

  it("shows a chip for every status but active", () => {
    expect(statusChip("active")).toBeNull();
    expect(statusChip(undefined)).toBeNull();
    expect(statusChip("joined")).toEqual({ label: "joined", tone: "ok" });
    expect(statusChip("requested")).toEqual({ label: "requested", tone: "amber" });
    expect(statusChip("invited")).toEqual({ label: "invited", tone: "neutral" });
  });
});

const members = [
  { id: 7, display_name: "Mira Sol", email: "mira@studio.test", status: "active" },
  { id: 8, email: "leo@studio.test", phone: "+1 415 555 0100", status: "requested" },
];

function renderGuests(answers: Record<string, Answer>) {
  return renderScreen(<GuestsTab eventId="ev-1" />, { script: { answers: { participants_list: { value: { items: members } }, ...answers } } });
}

describe("team tabs", { timeout: SCREEN_TEST_MS }, () => {
  it("lists the members with their second line and status", async () => {
    renderGuests({});
    const rows = await screen.findAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual(["MMira Solmira@studio.test", "Lleo@studio.test+1 415 555 0100requested"]);
    expect(screen.getByText("Guests can view the gallery and find their photos. Invite by email or phone — receiving an invite isn't acceptance; they join by opening it.")).toBeTruthy();
  });

  it("invites an e-mail address or a phone number as typed, with the delivery's toast, and loads the list again", async () => {
    const { qvx, user } = renderGuests({
      participant_add: [{ value: { invite_delivery: "email" } }, { value: { invite_delivery: "sms" } }],
    });
    await screen.findAllByRole("listitem");
    const input = screen.getByRole("textbox", { name: "Email or phone number" });
    const add = screen.getByRole("button", { name: "Add guest" });
    expect(add).toHaveProperty("disabled", true);
    await user.type(input, "   ");
    expect(add).toHaveProperty("disabled", true);

    await user.clear(input);
    await user.type(input, "  new@guest.test ");
    await user.click(add);
    await waitFor(() => expect(toastTexts()).toContain("Guest added — invite emailed."));
    expect(qvx.lastArgs("participant_add")).toEqual({ eventId: "ev-1", email: "new@guest.test", phone: null });
    expect(input).toHaveProperty("value", "");
    await waitFor(() => expect(qvx.callsOf("participants_list")).toHaveLength(2));

    await user.type(input, " +91 98450 12345{Enter}");
    await waitFor(() => expect(toastTexts()).toContain("Guest added. They'll get access when they join."));
    expect(qvx.lastArgs("participant_add")).toEqual({ eventId: "ev-1", email: null, phone: "+91 98450 12345" });
    expect(document.querySelector(".toast-info")).toBeTruthy();
  });

  it("keeps the typed text after a refused invite", async () => {
    const { user } = renderGuests({ participant_add: { error: "backend 403: {\"detail\":\"Not allowed\"}" } });
    await screen.findAllByRole("listitem");
    const input = screen.getByRole("textbox", { name: "Email or phone number" });
    await user.type(input, "x@y.test{Enter}");
    await waitFor(() => expect(toastTexts()).toContain("You don't have permission to manage this list."));
    expect(input).toHaveProperty("value", "x@y.test");
  });

  it("removes a member without a reload; a failed removal keeps the member", async () => {
    const { qvx, user } = renderGuests({
      participant_remove: (a) => (a.participantId === 8 ? Promise.reject("backend 500: boom") : null),
    });
    await screen.findAllByRole("listitem");
    await user.click(screen.getByRole("button", { name: "Remove Mira Sol" }));
    await waitFor(() => expect(screen.queryByText("Mira Sol")).toBeNull());
    expect(qvx.lastArgs("participant_remove")).toEqual({ eventId: "ev-1", participantId: 7 });
    await user.click(screen.getByRole("button", { name: "Remove leo@studio.test" }));
    await waitFor(() => expect(toastTexts()).toContain("Couldn't remove: backend 500: boom"));
    expect(screen.getByText("leo@studio.test")).toBeTruthy();
    expect(qvx.callsOf("participants_list")).toHaveLength(1);
  });

  it("disables a member's remove button while its removal runs", async () => {
    const { qvx, user } = renderGuests({ participant_remove: { hold: true } });
    await screen.findAllByRole("listitem");
    const remove = screen.getByRole("button", { name: "Remove Mira Sol" });
    await user.click(remove);
    expect(remove).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Remove leo@studio.test" })).toHaveProperty("disabled", false);
    qvx.release("participant_remove");
    await waitFor(() => expect(screen.queryByText("Mira Sol")).toBeNull());
  });

  it("a list refused with a 403 hides the invite row and says it is for managers", async () => {
    renderScreen(<CrewTab eventId="ev-1" />, { script: { answers: { editors_list: { error: "backend 403: {\"detail\":\"forbidden\"}" } } } });
    expect(await screen.findByText("Editors are manager-only")).toBeTruthy();
    expect(screen.getByText("Only the event's owner and managers can view or change the editor list.")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Email or phone number" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Add editor" })).toBeNull();
  });

  it("another failure offers a retry; an empty list says how to begin", async () => {
    const { user } = renderScreen(<CrewTab eventId="ev-1" />, {
      script: { answers: { editors_list: [{ error: "backend 404: {\"detail\":\"Event not found\"}" }, { value: {} }] } },
    });
    expect(await screen.findByText("Couldn't load")).toBeTruthy();
    expect(screen.getByText("Event not found")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("No crew yet")).toBeTruthy();
    expect(screen.getByText("Add an editor by email or phone to help manage this event.")).toBeTruthy();
    expect(within(document.querySelector(".invite")!).getByRole("button", { name: "Add editor" })).toBeTruthy();
  });

  it("a platform that stays down gets the unavailable state after the loader's own two retries", async () => {
    vi.useFakeTimers();
    const { qvx, user } = renderScreen(<CrewTab eventId="ev-1" />, {
      fakeTimers: true,
      script: { answers: { editors_list: [{ error: "backend 503: down" }, { error: "backend 503: down" }, { error: "backend 503: down" }, { value: { items: members } }] } },
    });
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(screen.getByText("Quorvane is briefly unavailable")).toBeTruthy();
    expect(qvx.callsOf("editors_list")).toHaveLength(3);
    await user.click(screen.getByRole("button", { name: "Try again" }));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.getByText("Mira Sol")).toBeTruthy();
  });
});

