import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installStandInBridge, type Answer } from "../../testing/standInBridge";
import { AddToAlbumDialog } from "./AddToAlbumDialog";
import { renderInShell, toasts } from "./testShell";

const ALBUMS = { items: [{ id: 11, name: "Ceremony", media_count: 1 }, { id: 12, name: "Reception", media_count: 240 }] };

function setUp(answers: Record<string, Answer>, ids = [4, 5]) {
  const qvx = installStandInBridge(window, { answers: { albums_list: { value: ALBUMS }, ...answers } });
  const onAdded = vi.fn();
  const onClose = vi.fn();
  renderInShell(<AddToAlbumDialog open onClose={onClose} eventId="ev-1" mediaIds={ids} onAdded={onAdded} />);
  return { qvx, onAdded, onClose };
}

describe("AddToAlbumDialog", () => {
  it("lists the albums and adds to the chosen one", async () => {
    const { qvx, onAdded, onClose } = setUp({ album_add_media: { value: { added: [4, 5] } } });
    expect(screen.getByRole("dialog", { name: "Add 2 photos to album" })).toBeTruthy();
    expect(screen.getByText("Loading albums…")).toBeTruthy();
    expect(await screen.findByText("Ceremony")).toBeTruthy();
    expect(screen.getByText("1 photo")).toBeTruthy();
    expect(screen.getByText("240 photos")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Add to Reception" }));
    await waitFor(() => expect(onAdded).toHaveBeenCalledWith(2));
    expect(onClose).toHaveBeenCalled();
    expect(qvx.lastArgs("album_add_media")).toEqual({ eventId: "ev-1", albumId: 12, mediaIds: [4, 5] });
  });

  it("creates an album on Enter and adds to it; a failed addition keeps the dialog and says so", async () => {
    const { qvx, onAdded, onClose } = setUp({
      album_create: { value: { id: 31 } },
      album_add_media: { error: "backend 500: nope" },
    });
    fireEvent.click(await screen.findByRole("button", { name: "New album" }));
    const create = screen.getByRole("button", { name: "Create & add" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    const input = screen.getByRole("textbox", { name: "New album name" });
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "  First dance " } });
    fireEvent.submit(input.closest("form")!);
    await waitFor(() => expect(toasts()).toContain("error: Couldn't create album: backend 500: nope"));
    expect(qvx.lastArgs("album_create")).toEqual({ eventId: "ev-1", name: "First dance", description: null });
    expect(qvx.lastArgs("album_add_media")).toEqual({ eventId: "ev-1", albumId: 31, mediaIds: [4, 5] });
    expect(onAdded).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("says there are no albums yet, and shows a failed list as its raw text", async () => {
    setUp({ albums_list: { value: { items: [] } } }, [9]);
    expect(await screen.findByText("No albums yet — create one above.")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Add 1 photo to album" })).toBeTruthy();
  });

  it("a failed album list shows its raw text", async () => {
    setUp({ albums_list: { error: "backend 403: forbidden" } });
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "backend 403: forbidden");
  });
});
