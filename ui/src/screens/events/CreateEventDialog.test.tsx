import { fireEvent, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { installStandInBridge, type Answer } from "../../testing/standInBridge";
import { renderInShell, toasts } from "../event/testShell";
import { CreateEventDialog, EMPTY_FORM, createEventPayload, localTimeZone } from "./CreateEventDialog";
import { eventCategories } from "./eventCategories";

describe("createEventPayload", () => {
  it("sends the date, place and note only when given, everything trimmed", () => {
    expect(createEventPayload({ ...EMPTY_FORM, name: "  Gala  ", location: "  ", description: "" }, "Asia/Kolkata")).toEqual({
      name: "Gala",
      access_type: "public",
      gallery_mode: "full",
      event_category: "wedding",
      allow_participant_upload: false,
      timezone: "Asia/Kolkata",
    });
    expect(
      createEventPayload(
        { ...EMPTY_FORM, name: "Gala", date: "2026-01-10", location: " Taj ", description: " Black tie ", access: "private", galleryMode: "personal_only", guestUploads: true, category: "party" },
        "UTC",
      ),
    ).toMatchObject({ event_date: "2026-01-10", location_name: "Taj", description: "Black tie", access_type: "private", gallery_mode: "personal_only", allow_participant_upload: true, event_category: "party" });
  });

  it("offers the ten categories, weddings first", () => {
    expect(eventCategories.map((c) => c.label)).toEqual([
      "Wedding", "Music", "Conference", "Birthday", "Corporate", "Graduation", "Sports", "Festival", "Party", "Other",
    ]);
  });
});

function Host({ onCreated }: { onCreated: (id: string, name: string) => void }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        again
      </button>
      <CreateEventDialog open={open} onClose={() => setOpen(false)} onCreated={onCreated} />
    </>
  );
}

function setUp(answer: Answer) {
  const qvx = installStandInBridge(window, { answers: { create_event: answer } });
  const onCreated = vi.fn();
  renderInShell(<Host onCreated={onCreated} />);
  return { qvx, onCreated };
}

const nameBox = () => screen.getByRole("textbox", { name: "Event name" }) as HTMLInputElement;
const createBtn = () => screen.getByRole("button", { name: "Create event" }) as HTMLButtonElement;

describe("CreateEventDialog", () => {
  it("keeps Create disabled for a blank name; Enter in it asks for a name and sends nothing", () => {
    const { qvx } = setUp({ value: { event_id: "e1", name: "x" } });
    expect(document.activeElement).toBe(nameBox());
    fireEvent.change(nameBox(), { target: { value: "   " } });
    expect(createBtn().disabled).toBe(true);
    fireEvent.keyDown(nameBox(), { key: "Enter" });
    expect(screen.getByText("Give the event a name.")).toBeTruthy();
    expect(qvx.callsOf("create_event")).toHaveLength(0);
  });

  it("creates with the trimmed name and the computer's time zone, tells, closes and resets", async () => {
    const { qvx, onCreated } = setUp({ value: { event_id: "ev-9", name: "Ana & Leo — Wedding" } });
    fireEvent.change(nameBox(), { target: { value: "  Ana & Leo — Wedding " } });
    fireEvent.click(screen.getByRole("button", { name: "Private" }));
    expect(screen.getByText("Only people with the invite or join code can find it.")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Allow guest uploads" }));
    fireEvent.click(createBtn());
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith("ev-9", "Ana & Leo — Wedding"));
    expect(qvx.lastArgs("create_event")).toEqual({
      payload: {
        name: "Ana & Leo — Wedding",
        access_type: "private",
        gallery_mode: "full",
        event_category: "wedding",
        allow_participant_upload: true,
        timezone: localTimeZone(),
      },
    });
    expect(toasts()).toContain("success: Created “Ana & Leo — Wedding”.");
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "again" }));
    expect(nameBox().value).toBe("");
    expect(screen.getByRole("button", { name: "Public" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("a failure shows under the name and keeps everything typed", async () => {
    setUp({ error: 'backend 422: {"detail":"Event limit reached"}' });
    fireEvent.change(nameBox(), { target: { value: "Gala" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Location" }), { target: { value: "Taj" } });
    fireEvent.click(createBtn());
    expect(await screen.findByText('backend 422: {"detail":"Event limit reached"}')).toBeTruthy();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(nameBox().value).toBe("Gala");
    expect((screen.getByRole("textbox", { name: "Location" }) as HTMLInputElement).value).toBe("Taj");
  });

  it("cannot be closed while saving", async () => {
    const { qvx } = setUp({ hold: true });
    fireEvent.change(nameBox(), { target: { value: "Gala" } });
    fireEvent.click(createBtn());
    await waitFor(() => expect(createBtn().getAttribute("aria-busy")).toBe("true"));
    expect((screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    qvx.release("create_event", { value: { event_id: "e", name: "Gala" } });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
