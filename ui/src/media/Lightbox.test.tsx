import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { modalClosed, modalOpened } from "../hooks/useModalOpen";
import { Lightbox, metaLine, type LightboxAction, type LightboxSource } from "./Lightbox";
import type { MediaRecord } from "./media";
import { mediaItems } from "./testGeometry";

interface HostProps {
  items: MediaRecord[];
  start?: number;
  onClose?: () => void;
  actions?: (item: MediaRecord) => LightboxAction[];
  srcFor?: (item: MediaRecord) => LightboxSource;
}

function Host({ items, start = 0, onClose = () => {}, actions, srcFor }: HostProps) {
  const [index, setIndex] = useState(start);
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        opener
      </button>
      <output data-testid="index">{index}</output>
      {open && (
        <Lightbox
          items={items}
          index={index}
          onIndex={setIndex}
          onClose={() => {
            onClose();
            setOpen(false);
          }}
          actions={actions}
          srcFor={srcFor}
        />
      )}
    </>
  );
}

const openViewer = (props: HostProps) => {
  const utils = render(<Host {...props} />);
  const opener = screen.getByRole("button", { name: "opener" });
  opener.focus();
  fireEvent.click(opener);
  return { ...utils, opener };
};
const viewer = () => screen.getByRole("dialog");
const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: k, ...init });
const shownIndex = () => Number(screen.getByTestId("index").textContent);
// The button shows the zoom and is named by what it does, the shown zoom included.
const zoomText = () => {
  const b = screen.getByRole("button", { name: /^Reset zoom, \d+%$/ });
  expect(b.getAttribute("aria-label")).toBe(`Reset zoom, ${b.textContent}`);
  return b.textContent;
};
const btn = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("Lightbox", () => {
  it("names itself and the item, with the position, size, date and RAW in the meta line", () => {
    const items = mediaItems(3, (i) => (i === 1 ? { file_size: 5_452_595, created_at: "2025-03-05T10:00:00Z", has_raw: true } : {}));
    openViewer({ items, start: 1 });
    expect(viewer().getAttribute("aria-label")).toBe("Media viewer: IMG_0002.jpg");
    expect(screen.getByText("IMG_0002.jpg").getAttribute("title")).toBe("IMG_0002.jpg");
    expect(screen.getByText(/^2 \/ 3/).textContent).toBe("2 / 3 · 5.2 MB · 5 Mar 2025 · RAW");
    expect(metaLine({ media_id: 9, file_size: 0 }, 0, 1)).toBe("1 / 1");
  });

  it("takes the focus when it opens and gives it back when it closes", () => {
    const { opener } = openViewer({ items: mediaItems(2) });
    expect(document.activeElement).toBe(viewer());
    key("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("wraps around with the arrow keys and buttons; one item has no buttons but the keys still wrap", () => {
    openViewer({ items: mediaItems(3), start: 2 });
    key("ArrowRight");
    expect(shownIndex()).toBe(0);
    key("ArrowLeft");
    expect(shownIndex()).toBe(2);
    fireEvent.click(btn("Previous"));
    expect(shownIndex()).toBe(1);
    fireEvent.click(btn("Next"));
    expect(shownIndex()).toBe(2);
  });

  it("with one item the arrow buttons are absent", () => {
    openViewer({ items: mediaItems(1) });
    expect(screen.queryByRole("button", { name: "Next" })).toBeNull();
    key("ArrowRight");
    expect(shownIndex()).toBe(0);
    expect(viewer()).toBeTruthy();
  });

  it("zooms by 1.5 from the keys and buttons between fit and 500 %, and resets on a new item", () => {
    openViewer({ items: mediaItems(2) });
    expect(zoomText()).toBe("100%");
    expect(btn("Zoom out").disabled).toBe(true);
    expect(btn("Fit").disabled).toBe(true);
    key("+");
    expect(zoomText()).toBe("150%");
    key("=");
    fireEvent.click(btn("Zoom in"));
    expect(zoomText()).toBe("338%");
    key("+");
    key("+");
    expect(zoomText()).toBe("500%");
    expect(btn("Zoom in").disabled).toBe(true);
    key("_");
    expect(zoomText()).toBe("333%");
    key("-");
    fireEvent.click(btn("Zoom out"));
    expect(zoomText()).toBe("148%");
    key("0");
    expect(zoomText()).toBe("100%");
    key("+");
    fireEvent.click(btn("Fit"));
    expect(zoomText()).toBe("100%");
    key("+");
    key("ArrowRight");
    expect(zoomText()).toBe("100%");
  });

  it("zooms about the pointer with the wheel, never past the limits", () => {
    openViewer({ items: mediaItems(1) });
    const stage = document.querySelector(".lb-stage")!;
    const up = fireEvent.wheel(stage, { deltaY: -100, clientX: 10, clientY: 10 });
    expect(up).toBe(false);
    expect(zoomText()).toBe("116%");
    for (let i = 0; i < 20; i++) fireEvent.wheel(stage, { deltaY: -100 });
    expect(zoomText()).toBe("500%");
    for (let i = 0; i < 30; i++) fireEvent.wheel(stage, { deltaY: 100 });
    expect(zoomText()).toBe("100%");
  });

  it("a click on the picture zooms to 255 %, another goes back to fit; a press beside it closes", () => {
    const onClose = vi.fn();
    openViewer({ items: mediaItems(1), onClose });
    const img = screen.getByRole("img", { name: "IMG_0001.jpg" });
    expect(img.className).toContain("lb-img-fit");
    const click = () => {
      fireEvent.pointerDown(img, { button: 0, pointerId: 1, clientX: 50, clientY: 50 });
      fireEvent.pointerUp(img, { button: 0, pointerId: 1, clientX: 50, clientY: 50 });
    };
    click();
    expect(zoomText()).toBe("255%");
    expect(img.className).toContain("lb-img-zoomed");
    // A drag while zoomed pans and is no click.
    fireEvent.pointerDown(img, { button: 0, pointerId: 1, clientX: 50, clientY: 50 });
    expect(img.style.transition).toBe("none");
    fireEvent.pointerMove(img, { pointerId: 1, clientX: 60, clientY: 50 });
    fireEvent.pointerUp(img, { pointerId: 1, clientX: 60, clientY: 50 });
    expect(zoomText()).toBe("255%");
    expect(img.style.transition).toBe("transform 0.16s ease");
    click();
    expect(zoomText()).toBe("100%");

    fireEvent.mouseDown(img);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector(".lb-stage")!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("plays a video without zoom; a video without a picture of its own gets no poster", () => {
    const items = mediaItems(2, (i) => ({
      media_type: "video",
      photo: i === 0 ? "https://cdn.quorvane.test/v.mp4" : "http://127.0.0.1:9/media/%2Fhome%2Fp%2Fclip.mov",
      thumbnail: i === 0 ? "https://cdn.quorvane.test/v.jpg" : null,
    }));
    openViewer({ items });
    let video = document.querySelector("video")!;
    expect(video.getAttribute("src")).toBe("https://cdn.quorvane.test/v.mp4");
    expect(video.getAttribute("poster")).toBe("https://cdn.quorvane.test/v.jpg");
    expect(video.hasAttribute("controls")).toBe(true);
    expect(video.getAttribute("preload")).toBe("metadata");
    expect(screen.queryByRole("group", { name: "Zoom" })).toBeNull();
    expect(fireEvent.wheel(document.querySelector(".lb-stage")!, { deltaY: -100 })).toBe(true);
    key("ArrowRight");
    video = document.querySelector("video")!;
    expect(video.hasAttribute("poster")).toBe(false);
  });

  it("shows the host's picture, its spinner while loading, or that none is available", () => {
    const state: Record<number, LightboxSource> = {
      1: { url: "data:image/jpeg;base64,AAAA", loading: false },
      2: { loading: true },
      3: { url: null, loading: false, unsupported: true },
    };
    openViewer({ items: mediaItems(3), srcFor: (it) => state[it.media_id] });
    expect(screen.getByRole("img", { name: "IMG_0001.jpg" }).getAttribute("src")).toBe("data:image/jpeg;base64,AAAA");
    key("ArrowRight");
    expect(document.querySelector(".lb-stage .spinner")).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Zoom" })).toBeNull();
    key("ArrowRight");
    expect(screen.getByText("Preview unavailable")).toBeTruthy();
  });

  it("gives the host's buttons the shown item", () => {
    const onClick = vi.fn();
    openViewer({
      items: mediaItems(2),
      start: 1,
      actions: (it) => [{ key: "dl", label: "Download", title: `Save ${it.media_id}`, onClick }, { key: "rm", label: "Delete", danger: true, onClick }],
    });
    fireEvent.click(btn("Download"));
    expect(onClick).toHaveBeenCalledWith(expect.objectContaining({ media_id: 2 }));
    expect(btn("Download").title).toBe("Save 2");
    expect(btn("Delete").className).toContain("lb-btn-danger");
  });

  it("keeps Tab inside: past the last element to the first, Shift+Tab from the viewer to the last", () => {
    openViewer({ items: mediaItems(2) });
    const focusables = [...viewer().querySelectorAll<HTMLElement>("button:not([disabled])")];
    const first = focusables[0];
    const last = focusables[focusables.length - 1];
    expect(last.getAttribute("aria-label")).toBe("Zoom in");
    key("Tab", { shiftKey: true });
    expect(document.activeElement).toBe(last);
    key("Tab");
    expect(document.activeElement).toBe(first);
  });

  it("leaves its keys alone while a dialog is open over it, and in text fields", () => {
    openViewer({ items: mediaItems(2) });
    key("+");
    act(() => modalOpened());
    key("0");
    key("ArrowRight");
    key("Escape");
    expect(zoomText()).toBe("150%");
    expect(shownIndex()).toBe(0);
    act(() => modalClosed());

    const input = document.createElement("input");
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: "0" });
    expect(zoomText()).toBe("150%");
    input.remove();
    key("0");
    expect(zoomText()).toBe("100%");
  });

  it("moves to the last item when the list shrinks under it, and closes when it empties", () => {
    const onIndex = vi.fn();
    const onClose = vi.fn();
    const { rerender } = render(<Lightbox items={mediaItems(5)} index={4} onIndex={onIndex} onClose={onClose} />);
    rerender(<Lightbox items={mediaItems(3)} index={4} onIndex={onIndex} onClose={onClose} />);
    expect(onIndex).toHaveBeenCalledWith(2);
    expect(viewer().getAttribute("aria-label")).toBe("Media viewer: IMG_0003.jpg");
    rerender(<Lightbox items={[]} index={4} onIndex={onIndex} onClose={onClose} />);
    expect(onClose).toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
