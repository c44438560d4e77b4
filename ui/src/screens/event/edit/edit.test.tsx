import { screen, waitFor, within } from "@testing-library/react";
import type { Answer } from "../../../testing/standInBridge";
import { renderScreen, SCREEN_TEST_MS } from "../../screenHarness";
import { coverFileName, formFromEvent, updatePayload } from "./editEvent";
import { EditEventDialog } from "./EditEventDialog";

const toastTexts = () => [...document.querySelectorAll(".toast-msg")].map((t) => t.textContent);

const EVENT = {
  event_id: "ev-77",
  name: "Harbour wedding",
  event_category: "wedding",
  access_type: "public",
  gallery_mode: "full",
  event_date: "2026-06-20T00:00:00Z",
  location_name: "Pier 4",
  description: "Sunset vows",
  allow_participant_upload: true,
  cover_image_url: "https://cdn.quorvane.test/covers/old.jpg",
};

describe("edit form", () => {
  it("starts from the record, with defaults for what it lacks", () => {
    expect(formFromEvent(EVENT)).toEqual({
      name: "Harbour wedding",
      category: "wedding",
      access: "public",
      galleryMode: "full",
      date: "2026-06-20",
      location: "Pier 4",
      description: "Sunset vows",
      guestUploads: true,
    });
    expect(formFromEvent({})).toEqual({
      name: "",
      category: "other",
      access: "private",
      galleryMode: "full",
      date: "",
      location: "",
      description: "",
      guestUploads: false,
    });
  });

  it("never sends a cleared date; blank texts go as empty", () => {
    const payload = updatePayload({ ...formFromEvent(EVENT), name: "  Vows ", date: "", location: "  ", description: " Note " });
    expect(payload).toEqual({
      name: "Vows",
      access_type: "public",
      gallery_mode: "full",
      event_category: "wedding",
      allow_participant_upload: true,
      location_name: "",
      description: "Note",
    });
  });

  it.each([
    ["/home/ana/Pictures/cover shot.JPG", "cover shot.JPG"],
    ["C:\\Users\\ana\\hero.png", "hero.png"],
    ["/home/ana/Pictures/", "cover.jpg"],
    ["", "cover.jpg"],
  ])("asks for %j as %j", (path, name) => expect(coverFileName(path)).toBe(name));
});

function renderDialog(answers: Record<string, Answer> = {}, event: Record<string, unknown> = EVENT) {
  const props = { onClose: vi.fn(), onSaved: vi.fn(), onDeleted: vi.fn() };
  const ui = (ev: Record<string, unknown>, open = true) => <EditEventDialog open={open} eventId="ev-route" event={ev} {...props} />;
  const view = renderScreen(ui(event), { script: { answers } });
  return { ...view, ...props, show: (ev: Record<string, unknown>, open = true) => view.update({}, ui(ev, open)) };
}

const nameInput = () => screen.getByRole("textbox", { name: "Event name" }) as HTMLInputElement;
const coverImg = () => document.querySelector(".edit-cover-thumb img")?.getAttribute("src");

describe("EditEventDialog", { timeout: SCREEN_TEST_MS }, () => {
  it("keeps a typed name across a cover upload; the refreshed record only brings the cover", async () => {
    const view = renderDialog({
      "plugin:dialog|open": { value: "/home/ana/Pictures/new cover.jpg" },
      cover_upload_url: { value: { upload_url: "https://storage.quorvane.test/put/1", cover_image_key: "covers/ev-77/new.jpg" } },
      upload_cover_file: { value: { uploaded: true } },
      update_event: { value: { cover_image_url: "https://cdn.quorvane.test/covers/new.jpg" } },
    });
    await view.user.clear(nameInput());
    await view.user.type(nameInput(), "Harbour wedding — day two");
    await view.user.click(screen.getByRole("button", { name: "Upload cover" }));
    await waitFor(() => expect(toastTexts()).toContain("Cover updated."));

    expect(view.qvx.lastArgs("plugin:dialog|open")).toEqual({
      options: { directory: false, multiple: false, title: "Choose a cover image", filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "heic", "heif"] }] },
    });
    expect(view.qvx.lastArgs("cover_upload_url")).toEqual({ eventId: "ev-77", filename: "new cover.jpg" });
    expect(view.qvx.lastArgs("upload_cover_file")).toEqual({ uploadUrl: "https://storage.quorvane.test/put/1", filePath: "/home/ana/Pictures/new cover.jpg" });
    expect(view.qvx.lastArgs("update_event")).toEqual({ eventId: "ev-77", payload: { cover_image_key: "covers/ev-77/new.jpg" } });
    expect(coverImg()).toBe("https://cdn.quorvane.test/covers/new.jpg");
    expect(view.onSaved).toHaveBeenCalledTimes(1);

    // The page reloads the event after the cover changed.
    view.show({ ...EVENT, cover_image_url: "https://cdn.quorvane.test/covers/stored.jpg" });
    expect(nameInput().value).toBe("Harbour wedding — day two");
    expect(coverImg()).toBe("https://cdn.quorvane.test/covers/stored.jpg");

    // Opening again starts from the record.
    view.show(EVENT, false);
    view.show(EVENT, true);
    expect(nameInput().value).toBe("Harbour wedding");
  });

  it("a cancelled file choice sends nothing; a failed step says so and undoes nothing", async () => {
    const view = renderDialog({
      "plugin:dialog|open": [{ value: null }, { value: "/home/ana/c.png" }],
      cover_upload_url: { value: { upload_url: "https://storage.quorvane.test/put/2", cover_image_key: "k" } },
      upload_cover_file: { error: "network error: connection reset" },
    });
    await view.user.click(screen.getByRole("button", { name: "Upload cover" }));
    await waitFor(() => expect(view.qvx.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(view.qvx.callsOf("cover_upload_url")).toHaveLength(0);
    await view.user.click(screen.getByRole("button", { name: "Upload cover" }));
    await waitFor(() => expect(toastTexts()).toContain("Cover upload failed: network error: connection reset"));
    expect(view.qvx.callsOf("update_event")).toHaveLength(0);
    expect(coverImg()).toBe("https://cdn.quorvane.test/covers/old.jpg");
    expect(view.onSaved).not.toHaveBeenCalled();
  });

  it("saves the edited details without a cleared date and closes", async () => {
    const view = renderDialog({ update_event: { value: {} } });
    await view.user.clear(screen.getByRole("textbox", { name: "Location" }));
    await view.user.click(screen.getByRole("button", { name: "Private" }));
    expect(screen.getByText("Only people with the invite or join code can find it.")).toBeTruthy();
    await view.user.click(screen.getByRole("button", { name: "Personal (face-only)" }));
    await view.user.click(screen.getByRole("switch", { name: "Allow guest uploads" }));
    await view.user.selectOptions(screen.getByRole("combobox", { name: "Category" }), "Music");
    const date = document.querySelector('input[type="date"]') as HTMLInputElement;
    await view.user.clear(date);
    await view.user.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(toastTexts()).toContain("Event updated."));
    expect(view.qvx.lastArgs("update_event")).toEqual({
      eventId: "ev-77",
      payload: {
        name: "Harbour wedding",
        access_type: "private",
        gallery_mode: "personal_only",
        event_category: "concert",
        allow_participant_upload: false,
        location_name: "",
        description: "Sunset vows",
      },
    });
    expect(view.onClose).toHaveBeenCalledTimes(1);
    expect(view.onSaved).toHaveBeenCalledTimes(1);
  });

  it("falls back to the page's event id when the record has none", async () => {
    const { event_id: _, ...noId } = EVENT;
    const view = renderDialog({ update_event: { value: {} } }, noId);
    await view.user.type(nameInput(), "{Enter}");
    await waitFor(() => expect(view.qvx.lastArgs("update_event")?.eventId).toBe("ev-route"));
  });

  it("a blank name sends nothing; a failed save shows its text under the name and stays open, deaf to Escape meanwhile", async () => {
    const view = renderDialog({ update_event: [{ hold: true }] });
    await view.user.clear(nameInput());
    await view.user.type(nameInput(), "   {Enter}");
    expect(screen.getByText("Give the event a name.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save changes" })).toHaveProperty("disabled", true);
    expect(view.qvx.callsOf("update_event")).toHaveLength(0);

    await view.user.type(nameInput(), "Vows{Enter}");
    expect(screen.queryByText("Give the event a name.")).toBeNull();
    await view.user.keyboard("{Escape}");
    expect(view.onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Delete event" })).toHaveProperty("disabled", true);
    view.qvx.release("update_event", { error: "backend 422: {\"detail\":\"Name too long\"}" });
    expect(await screen.findByText("backend 422: {\"detail\":\"Name too long\"}")).toBeTruthy();
    expect(nameInput().getAttribute("aria-invalid")).toBe("true");
    expect(view.onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog", { name: "Edit event" })).toBeTruthy();
  });

  it("offers the access choices in the order the create dialog has them", () => {
    renderDialog();
    const access = screen.getByRole("group", { name: "Access" });
    expect(within(access).getAllByRole("button").map((b) => b.textContent)).toEqual(["Public", "Private"]);
  });

  it("deletes after the prompt; the owner-only refusal has its own words", async () => {
    const view = renderDialog({ delete_event: [{ error: "backend 403: {\"detail\":\"forbidden\"}" }, { error: "backend 409: busy" }, { value: null }] });
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false);
    await view.user.click(screen.getByRole("button", { name: "Delete event" }));
    // The question, and the label of the shell's confirming button after the separator.
    expect(confirm).toHaveBeenLastCalledWith(
      "Delete “Harbour wedding”? This removes the gallery, its photos, and all access. This can't be undone.\u001fDelete event",
    );
    expect(view.qvx.callsOf("delete_event")).toHaveLength(0);
    confirm.mockReturnValue(true);
    await view.user.click(screen.getByRole("button", { name: "Delete event" }));
    await waitFor(() => expect(toastTexts()).toContain("Only the event owner can delete this event."));
    await view.user.click(screen.getByRole("button", { name: "Delete event" }));
    await waitFor(() => expect(toastTexts()).toContain("Delete failed: backend 409: busy"));
    expect(view.onDeleted).not.toHaveBeenCalled();
    await view.user.click(screen.getByRole("button", { name: "Delete event" }));
    await waitFor(() => expect(toastTexts()).toContain("Event deleted."));
    expect(view.qvx.lastArgs("delete_event")).toEqual({ eventId: "ev-77" });
    expect(view.onClose).toHaveBeenCalledTimes(1);
    expect(view.onDeleted).toHaveBeenCalledTimes(1);
  });
});
