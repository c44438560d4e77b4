import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { installGeometry, mediaItems } from "../../../media/testGeometry";
import type { Answer } from "../../../testing/standInBridge";
import { renderScreen, SCREEN_TEST_MS } from "../../screenHarness";
import { removalToast, removeEach } from "./albums";
import { AlbumsTab } from "./AlbumsTab";

const toastTexts = () => [...document.querySelectorAll(".toast-msg")].map((t) => t.textContent);
const albums = [
  { id: 11, name: "Ceremony", media_count: 1234, cover_url: "https://cdn.quorvane.test/c/11.jpg" },
  { id: 12, name: "Reception", media_count: 1 },
];

function renderAlbums(answers: Record<string, Answer> = {}, photos = mediaItems(5)) {
  installGeometry({ width: 900, viewport: 2000 });
  return renderScreen(<AlbumsTab eventId="ev-1" />, {
    script: {
      answers: {
        albums_list: { value: { items: albums } },
        album_detail: (a) => ({ media: photos.slice(Number(a.offset), Number(a.offset) + Number(a.limit)) }),
        ...answers,
      },
    },
  });
}

async function openCeremony(view: ReturnType<typeof renderAlbums>) {
  await view.user.click(await screen.findByRole("button", { name: /Ceremony/ }));
  await screen.findByText("5 loaded");
}

describe("album photo removal", () => {
  it("runs at most four requests at once and goes on past a failure", async () => {
    let running = 0;
    let most = 0;
    const r = await removeEach([1, 2, 3, 4, 5, 6, 7, 8, 9], async (id) => {
      most = Math.max(most, ++running);
      await new Promise((ok) => setTimeout(ok, 1));
      running--;
      if (id === 3) throw "backend 409: busy";
    });
    expect(most).toBe(4);
    expect(r.removed.sort((a, b) => a - b)).toEqual([1, 2, 4, 5, 6, 7, 8, 9]);
    expect(r.errors).toEqual(["backend 409: busy"]);
    expect(removalToast(9, r)).toEqual({ kind: "error", message: "Removed 8/9 — backend 409: busy" });
    expect(removalToast(1, { removed: [4], errors: [] }).message).toBe("Removed from album.");
    expect(removalToast(3, { removed: [4, 5, 6], errors: [] }).message).toBe("Removed 3 from the album.");
  });
});

describe("AlbumsTab", { timeout: SCREEN_TEST_MS }, () => {
  it("shows the albums as cards and creates one with Enter", async () => {
    const { qvx, user } = renderAlbums({ albums_list: [{ value: { items: albums } }, { value: { items: [...albums, { id: 13, name: "Party", media_count: 0 }] } }] });
    const card = await screen.findByRole("button", { name: /Ceremony/ });
    expect(card.textContent).toBe("Ceremony1,234 photos");
    expect(screen.getByRole("button", { name: /Reception/ }).textContent).toBe("Reception1 photo");
    expect(screen.getByText("2 albums")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "New album" }));
    const input = screen.getByRole("textbox", { name: "Album name" });
    expect(document.activeElement).toBe(input);
    expect(screen.getByRole("button", { name: "Create" })).toHaveProperty("disabled", true);
    await user.type(input, "  Party {Enter}");
    await waitFor(() => expect(toastTexts()).toContain("Album “Party” created."));
    expect(qvx.lastArgs("album_create")).toEqual({ eventId: "ev-1", name: "Party", description: null });
    expect(await screen.findByText("3 albums")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Album name" })).toBeNull();
  });

  it("Cancel closes the form and keeps the text; a failed create says why", async () => {
    const { user } = renderAlbums({ album_create: { error: "backend 403: {\"detail\":\"forbidden\"}" } });
    await user.click(await screen.findByRole("button", { name: "New album" }));
    await user.type(screen.getByRole("textbox", { name: "Album name" }), "Toasts");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("textbox", { name: "Album name" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "New album" }));
    expect(screen.getByRole("textbox", { name: "Album name" })).toHaveProperty("value", "Toasts");
    await user.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(toastTexts()).toContain("Couldn't create album: backend 403: {\"detail\":\"forbidden\"}"));
    expect(screen.getByRole("textbox", { name: "Album name" })).toHaveProperty("value", "Toasts");
  });

  it("an empty event says how albums begin", async () => {
    renderAlbums({ albums_list: { value: {} } });
    expect(await screen.findByText("No albums yet")).toBeTruthy();
    expect(screen.getByText("0 albums")).toBeTruthy();
  });

  it("removes five photos where the third fails: four leave, the toast says how many", async () => {
    const view = renderAlbums({ album_remove_media: (a) => (a.mediaId === 3 ? Promise.reject("backend 500: storage hiccup") : null) });
    await openCeremony(view);
    for (let i = 1; i <= 5; i++)
      fireEvent.click(within(screen.getByRole("button", { name: `IMG_000${i}.jpg` }).closest<HTMLElement>(".mtile")!).getByRole("button", { name: "Select" }));
    expect(screen.getByText("5 loaded · 5 selected")).toBeTruthy();
    await view.user.click(screen.getByRole("button", { name: "Remove 5" }));
    await waitFor(() => expect(toastTexts()).toContain("Removed 4/5 — backend 500: storage hiccup"));
    expect(view.qvx.callsOf("album_remove_media").map((c) => c.args.mediaId).sort()).toEqual([1, 2, 3, 4, 5]);
    expect(view.qvx.lastArgs("album_remove_media")).toMatchObject({ eventId: "ev-1", albumId: 11 });
    expect(screen.getByText("1 loaded")).toBeTruthy();
    expect(screen.getByRole("button", { name: "IMG_0003.jpg" })).toBeTruthy();
  });

  it("the context menu sets the album's or the event's cover and removes one photo", async () => {
    const view = renderAlbums({ cover_from_media: { error: "backend 403: {\"detail\":\"forbidden\"}" } });
    await openCeremony(view);
    fireEvent.contextMenu(screen.getByRole("button", { name: "IMG_0002.jpg" }));
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Set as album cover", "Set as event cover", "Remove 1 from album"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Set as album cover" }));
    await waitFor(() => expect(toastTexts()).toContain("Album cover updated."));
    expect(view.qvx.lastArgs("album_update")).toEqual({ eventId: "ev-1", albumId: 11, payload: { cover_media_id: 2 } });

    fireEvent.contextMenu(screen.getByRole("button", { name: "IMG_0002.jpg" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Set as event cover" }));
    await waitFor(() => expect(toastTexts()).toContain("Couldn't set event cover: backend 403: {\"detail\":\"forbidden\"}"));
    expect(view.qvx.lastArgs("cover_from_media")).toEqual({ eventId: "ev-1", mediaId: 2, focalX: null, focalY: null });

    fireEvent.contextMenu(screen.getByRole("button", { name: "IMG_0002.jpg" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove 1 from album" }));
    await waitFor(() => expect(toastTexts()).toContain("Removed from album."));
    expect(screen.queryByRole("button", { name: "IMG_0002.jpg" })).toBeNull();
    expect(view.qvx.callsOf("album_detail")).toHaveLength(1);
  });

  it("renames with one request however it is committed; blank, unchanged and Escape send nothing", async () => {
    const view = renderAlbums({ album_update: [{ error: "backend 409: {\"detail\":\"Name taken\"}" }, { value: null }] });
    await openCeremony(view);
    const title = () => screen.getByRole("button", { name: "Ceremony" });
    const rename = async (typed: string, commit: string) => {
      await view.user.click(screen.getByTitle("Rename album"));
      const input = screen.getByRole("textbox", { name: "Album name" });
      expect(document.activeElement).toBe(input);
      await view.user.clear(input);
      await view.user.type(input, typed + commit);
    };

    await rename("   ", "{Enter}");
    await rename("Ceremony ", "{Enter}");
    await view.user.click(title());
    await view.user.type(screen.getByRole("textbox", { name: "Album name" }), " and vows{Escape}");
    expect(screen.getByTitle("Rename album").textContent).toBe("Ceremony");
    expect(view.qvx.callsOf("album_update")).toHaveLength(0);

    await rename("Vows", "{Enter}");
    await waitFor(() => expect(toastTexts()).toContain("Couldn't rename: backend 409: {\"detail\":\"Name taken\"}"));
    expect(screen.getByTitle("Rename album").textContent).toBe("Ceremony");

    await rename("Vows", "{Enter}");
    await waitFor(() => expect(toastTexts()).toContain("Album renamed."));
    expect(screen.getByTitle("Rename album").textContent).toBe("Vows");
    expect(view.qvx.callsOf("album_update").map((c) => c.args)).toEqual([
      { eventId: "ev-1", albumId: 11, payload: { name: "Vows" } },
      { eventId: "ev-1", albumId: 11, payload: { name: "Vows" } },
    ]);
  });

  it("Enter and the blur that follows it are one rename", async () => {
    const view = renderAlbums();
    await openCeremony(view);
    await view.user.click(screen.getByTitle("Rename album"));
    const input = screen.getByRole("textbox", { name: "Album name" });
    await view.user.clear(input);
    await view.user.type(input, "Vows");
    // A browser takes the focus from the field as it goes: the blur comes before the field is gone.
    act(() => {
      fireEvent.keyDown(input, { key: "Enter" });
      fireEvent.blur(input);
    });
    await waitFor(() => expect(toastTexts()).toContain("Album renamed."));
    expect(view.qvx.callsOf("album_update")).toHaveLength(1);

    await view.user.click(screen.getByTitle("Rename album"));
    await view.user.type(screen.getByRole("textbox", { name: "Album name" }), " again");
    await view.user.click(document.body);
    await waitFor(() => expect(screen.getByTitle("Rename album").textContent).toBe("Vows again"));
    expect(view.qvx.callsOf("album_update")).toHaveLength(2);
  });

  it("deletes only after the prompt, never with the photos, and goes back to a fresh list", async () => {
    const view = renderAlbums({ album_delete: [{ error: "backend 403: {\"detail\":\"forbidden\"}" }, { value: null }] });
    await openCeremony(view);
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false);
    await view.user.click(screen.getByRole("button", { name: "Delete album" }));
    expect(confirm).toHaveBeenLastCalledWith("Delete album “Ceremony”? The photos stay in the gallery.\u001fDelete album");
    expect(view.qvx.callsOf("album_delete")).toHaveLength(0);

    confirm.mockReturnValue(true);
    await view.user.click(screen.getByRole("button", { name: "Delete album" }));
    await waitFor(() => expect(toastTexts()).toContain("Couldn't delete album: backend 403: {\"detail\":\"forbidden\"}"));
    expect(screen.getByTitle("Rename album")).toBeTruthy();

    await view.user.click(screen.getByRole("button", { name: "Delete album" }));
    await waitFor(() => expect(toastTexts()).toContain("Album deleted."));
    expect(view.qvx.callsOf("album_delete").map((c) => c.args)).toEqual([
      { eventId: "ev-1", albumId: 11, deleteWithMedia: false },
      { eventId: "ev-1", albumId: 11, deleteWithMedia: false },
    ]);
    expect(await screen.findByText("2 albums")).toBeTruthy();
    expect(view.qvx.callsOf("albums_list")).toHaveLength(2);
  });

  it("an empty album says where photos come from; Back returns to the list", async () => {
    const view = renderAlbums({}, []);
    await view.user.click(await screen.findByRole("button", { name: /Reception/ }));
    expect(await screen.findByText("Empty album")).toBeTruthy();
    expect(view.qvx.lastArgs("album_detail")).toEqual({ eventId: "ev-1", albumId: 12, limit: 60, offset: 0 });
    await view.user.click(screen.getByRole("button", { name: "Back to albums" }));
    expect(await screen.findByText("2 albums")).toBeTruthy();
  });
});
