import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Lightbox } from "./Lightbox";
import { MediaGrid } from "./MediaGrid";
import type { MediaRecord, MenuAction } from "./media";
import { installGeometry, mediaItems, nextFrame } from "./testGeometry";

interface HostProps {
  items: MediaRecord[];
  initial?: number[];
  onOpen?: (i: number) => void;
  actionsFor?: (item: MediaRecord, ids: number[]) => MenuAction[];
}

let lastSelection: number[] = [];

function Host({ items, initial = [], onOpen = () => {}, actionsFor }: HostProps) {
  const [sel, setSel] = useState<Set<number>>(() => new Set(initial));
  return (
    <div data-scroller style={{ overflowY: "auto" }}>
      <MediaGrid
        items={items}
        selected={sel}
        onSelectChange={(s) => {
          lastSelection = [...s].sort((a, b) => a - b);
          setSel(s);
        }}
        onOpen={onOpen}
        actionsFor={actionsFor}
      />
    </div>
  );
}

const grid = () => document.querySelector<HTMLElement>(".mgrid")!;
const rows = () => [...document.querySelectorAll<HTMLElement>(".mgrid-row")];
const tile = (name: string) => screen.getByRole("button", { name });
// The positioned box a tile's main button fills.
const box = (el: HTMLElement) => el.closest<HTMLElement>(".mtile")!;
const px = (v: string) => Number.parseFloat(v);

describe("MediaGrid layout", () => {
  it("has no rows before its width is known, and none for an empty list", async () => {
    installGeometry({ width: 0, viewport: 600 });
    const { rerender } = render(<Host items={mediaItems(10)} />);
    expect(rows()).toHaveLength(0);
    expect(grid().style.height).toBe("0px");
    installGeometry({ width: 900, viewport: 600 });
    rerender(<Host items={[]} />);
    expect(rows()).toHaveLength(0);
  });

  it("keeps an unfilled last row at 190 px and closes a full row at (900 − 24) / 6", () => {
    installGeometry({ width: 900, viewport: 600 });
    const { unmount } = render(<Host items={mediaItems(3)} />);
    expect(rows()).toHaveLength(1);
    expect(rows()[0].style.height).toBe("190px");
    for (const t of within(rows()[0]).getAllByRole("button", { name: /IMG_/ })) expect(px(box(t).style.width)).toBeCloseTo(285);
    unmount();

    render(<Host items={mediaItems(4)} />);
    expect(rows()).toHaveLength(1);
    expect(px(rows()[0].style.height)).toBeCloseTo(146);
    const tiles = within(rows()[0]).getAllByRole("button", { name: /IMG_/ });
    const last = box(tiles[3]);
    // Filled edge to edge: the last tile ends at the grid's width.
    expect(px(last.style.left) + px(last.style.width)).toBeCloseTo(900);
    expect(grid().style.height).toBe("146px");
  });

  it("renders only the rows near the visible band, and follows the scroll", async () => {
    const geo = installGeometry({ width: 900, viewport: 600 });
    render(<Host items={mediaItems(5000)} />);
    // 4 tiles a row at 146 px: 1,250 rows, 154 px apart.
    expect(px(grid().style.height)).toBeCloseTo(1250 * 146 + 1249 * 8);
    const firstTops = rows().map((r) => px(r.style.top));
    // Rows 0 to 3 meet the 600 px band (row 3 starts at 462); six more below, none above.
    expect(rows()).toHaveLength(4 + 6);
    expect(firstTops[0]).toBe(0);

    await act(async () => {
      geo.scrollTo(154 * 500 + 10);
      await nextFrame();
    });
    const tops = rows().map((r) => px(r.style.top));
    expect(tops[0]).toBeCloseTo(154 * 494);
    expect(rows()).toHaveLength(6 + 4 + 6);
    expect(screen.queryByRole("button", { name: "IMG_0001.jpg" })).toBeNull();
    expect(screen.getByRole("button", { name: "IMG_2001.jpg" })).toBeTruthy();
  });

  it("cuts the rows again after a resize, one frame later", async () => {
    const geo = installGeometry({ width: 900, viewport: 600 });
    render(<Host items={mediaItems(4)} />);
    expect(rows()).toHaveLength(1);
    await act(async () => {
      geo.resize(1300);
      expect(rows()).toHaveLength(1);
      expect(px(rows()[0].style.height)).toBeCloseTo(146);
      await nextFrame();
    });
    // 4 × 285 + 24 = 1164 < 1300: now an unfilled last row.
    expect(rows()[0].style.height).toBe("190px");
  });

  it("measures a picture without a size once it loads, and never one with a size", async () => {
    installGeometry({ width: 900, viewport: 600 });
    const items = mediaItems(2, (i) => (i === 0 ? { width: null, height: null } : {}));
    render(<Host items={items} />);
    const [unsized, sized] = [tile("IMG_0001.jpg"), tile("IMG_0002.jpg")];
    expect(px(box(unsized).style.width)).toBeCloseTo(285);
    const load = (t: HTMLElement, w: number, h: number) => {
      const img = t.querySelector("img")!;
      Object.defineProperty(img, "naturalWidth", { value: w, configurable: true });
      Object.defineProperty(img, "naturalHeight", { value: h, configurable: true });
      fireEvent.load(img);
    };
    await act(async () => {
      load(unsized, 1000, 1000);
      load(sized, 100, 1000);
      await nextFrame();
    });
    expect(px(box(tile("IMG_0001.jpg")).style.width)).toBeCloseTo(190);
    expect(px(box(tile("IMG_0002.jpg")).style.width)).toBeCloseTo(285);
    // A picture of zero size leaves the default.
    await act(async () => {
      load(tile("IMG_0001.jpg"), 0, 0);
      await nextFrame();
    });
    expect(px(box(tile("IMG_0001.jpg")).style.width)).toBeCloseTo(190);
  });

  it("shows the image icon for an item without a picture, and a play badge for videos", () => {
    installGeometry({ width: 900, viewport: 600 });
    render(<Host items={mediaItems(2, (i) => (i === 0 ? { thumbnail: null, photo: "x.heic" } : { media_type: "video" }))} />);
    expect(tile("IMG_0001.jpg").querySelector("img")).toBeNull();
    expect(tile("IMG_0001.jpg").querySelector(".mtile-none")).toBeTruthy();
    expect(tile("IMG_0002.jpg").querySelector(".mtile-play")).toBeTruthy();
    expect(tile("IMG_0002.jpg").querySelector("img")!.getAttribute("loading")).toBe("lazy");
  });
});

describe("MediaGrid selection", () => {
  const pressed = (name: string) => tile(name).getAttribute("aria-pressed") === "true";

  it("opens on a plain click; Control/Command toggles and sets the anchor; Shift adds the range", () => {
    installGeometry({ width: 900, viewport: 600 });
    const onOpen = vi.fn();
    render(<Host items={mediaItems(8)} onOpen={onOpen} />);

    // Shift without an anchor opens.
    fireEvent.click(tile("IMG_0003.jpg"), { shiftKey: true });
    expect(onOpen).toHaveBeenLastCalledWith(2);

    fireEvent.click(tile("IMG_0006.jpg"), { ctrlKey: true });
    expect(lastSelection).toEqual([6]);
    fireEvent.click(tile("IMG_0002.jpg"), { shiftKey: true });
    expect(lastSelection).toEqual([2, 3, 4, 5, 6]);
    // The anchor stays: a second range from it only adds.
    fireEvent.click(tile("IMG_0008.jpg"), { shiftKey: true });
    expect(lastSelection).toEqual([2, 3, 4, 5, 6, 7, 8]);
    fireEvent.click(tile("IMG_0004.jpg"), { metaKey: true });
    expect(lastSelection).toEqual([2, 3, 5, 6, 7, 8]);
    expect(pressed("IMG_0004.jpg")).toBe(false);
    expect(pressed("IMG_0005.jpg")).toBe(true);

    fireEvent.click(tile("IMG_0001.jpg"));
    expect(onOpen).toHaveBeenLastCalledWith(0);
    expect(onOpen).toHaveBeenCalledTimes(2);
  });

  it("toggles from the check button and from Space, opens from Enter", () => {
    installGeometry({ width: 900, viewport: 600 });
    const onOpen = vi.fn();
    render(<Host items={mediaItems(4)} onOpen={onOpen} />);
    const check = within(box(tile("IMG_0002.jpg"))).getByRole("button", { name: "Select" });
    fireEvent.click(check);
    expect(onOpen).not.toHaveBeenCalled();
    expect(lastSelection).toEqual([2]);
    expect(within(box(tile("IMG_0002.jpg"))).getByRole("button", { name: "Deselect" }).getAttribute("aria-pressed")).toBe("true");

    const space = fireEvent.keyDown(tile("IMG_0003.jpg"), { key: " " });
    expect(space).toBe(false);
    expect(lastSelection).toEqual([2, 3]);
    fireEvent.keyDown(tile("IMG_0004.jpg"), { key: "Enter" });
    expect(onOpen).toHaveBeenCalledWith(3);
    // The anchor was set by Space on the third tile.
    fireEvent.click(tile("IMG_0001.jpg"), { shiftKey: true });
    expect(lastSelection).toEqual([1, 2, 3]);
  });

  it("keeps the check beside the tile's button, not inside it, and the keys of a real button do their own", async () => {
    installGeometry({ width: 900, viewport: 600 });
    const onOpen = vi.fn();
    render(<Host items={mediaItems(3)} onOpen={onOpen} />);
    const open = tile("IMG_0002.jpg");
    const check = within(box(open)).getByRole("button", { name: "Select" });
    expect(open.contains(check) || check.contains(open)).toBe(false);
    expect(box(open).querySelectorAll("button, [tabindex]")).toHaveLength(2);

    open.focus();
    await userEvent.keyboard(" ");
    expect(lastSelection).toEqual([2]);
    expect(onOpen).not.toHaveBeenCalled();
    await userEvent.keyboard("{Enter}");
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(onOpen).toHaveBeenCalledWith(1);
  });

  it("forgets the anchor when the list changes", () => {
    installGeometry({ width: 900, viewport: 600 });
    const onOpen = vi.fn();
    const items = mediaItems(6);
    const { rerender } = render(<Host items={items} onOpen={onOpen} />);
    fireEvent.click(tile("IMG_0002.jpg"), { ctrlKey: true });
    rerender(<Host items={items.slice(0, 5)} onOpen={onOpen} />);
    fireEvent.click(tile("IMG_0004.jpg"), { shiftKey: true });
    expect(onOpen).toHaveBeenCalledWith(3);
    expect(lastSelection).toEqual([2]);
  });
});

describe("MediaGrid with the viewer", () => {
  // A gallery host: the grid opens the viewer at a tile.
  function Gallery({ items }: { items: MediaRecord[] }) {
    const [shown, setShown] = useState<number | null>(null);
    return (
      <div data-scroller style={{ overflowY: "auto" }}>
        <MediaGrid items={items} selected={new Set()} onSelectChange={() => {}} onOpen={setShown} />
        {shown !== null && <Lightbox items={items} index={shown} onIndex={setShown} onClose={() => setShown(null)} />}
      </div>
    );
  }
  const key = (k: string) => fireEvent.keyDown(window, { key: k });
  const scroller = () => document.querySelector<HTMLElement>("[data-scroller]")!;

  it("closing gives the focus to the tile of the photo shown, not the one opened", () => {
    installGeometry({ width: 900, viewport: 600 });
    render(<Gallery items={mediaItems(12)} />);
    tile("IMG_0002.jpg").focus();
    fireEvent.keyDown(tile("IMG_0002.jpg"), { key: "Enter" });
    expect(screen.getByRole("dialog").getAttribute("aria-label")).toBe("Media viewer: IMG_0002.jpg");
    key("ArrowRight");
    key("ArrowRight");
    key("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(tile("IMG_0004.jpg"));
  });

  // The engines differ on whether a focus moved by the page shows its ring; the page decides by
  // what the photographer last used.
  it.each([
    ["closed with Escape", true],
    ["closed with a click", false],
  ])("opened with Enter and %s, the tile it returns to shows its ring only after the keyboard", async (_how, ring) => {
    installGeometry({ width: 900, viewport: 600 });
    const user = userEvent.setup({ delay: null });
    render(<Gallery items={mediaItems(6)} />);
    tile("IMG_0002.jpg").focus();
    await user.keyboard("{Enter}");
    const viewer = screen.getByRole("dialog", { name: "Media viewer: IMG_0002.jpg" });
    if (ring) await user.keyboard("{Escape}");
    else await user.click(within(viewer).getByRole("button", { name: /Close/ }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(tile("IMG_0002.jpg"));
    expect(tile("IMG_0002.jpg").hasAttribute("data-ring")).toBe(ring);
  });

  it("brings a tile the grid does not render into view first, then focuses it", async () => {
    installGeometry({ width: 900, viewport: 600 });
    render(<Gallery items={mediaItems(400)} />);
    // 4 tiles a row, rows 154 px apart: the last of 100 rows is far outside the rendered ones.
    expect(screen.queryByRole("button", { name: "IMG_0400.jpg" })).toBeNull();
    tile("IMG_0001.jpg").focus();
    fireEvent.keyDown(tile("IMG_0001.jpg"), { key: "Enter" });
    key("ArrowLeft"); // wraps to the last photo
    await act(async () => key("Escape"));
    expect(document.activeElement).toBe(tile("IMG_0400.jpg"));
    // Its row (top 99 × 154, 146 high) ends at the bottom of the 600 px view.
    expect(scroller().scrollTop).toBeCloseTo(99 * 154 + 146 - 600);
    // Back the other way: a row above the view comes to its top.
    tile("IMG_0400.jpg").focus();
    fireEvent.keyDown(tile("IMG_0400.jpg"), { key: "Enter" });
    key("ArrowRight"); // wraps to the first
    await act(async () => key("Escape"));
    expect(document.activeElement).toBe(tile("IMG_0001.jpg"));
    expect(scroller().scrollTop).toBe(0);
  });
});

describe("MediaGrid context menu", () => {
  const entries = (seen: { ids: number[] }) => (item: MediaRecord, ids: number[]): MenuAction[] => {
    seen.ids = ids;
    return [
      { label: `Download ${ids.length}`, onClick: () => {} },
      { label: `Cover ${item.media_id}`, onClick: vi.fn(), disabled: ids.length > 1 },
      { label: `Delete ${ids.length}`, onClick: () => {}, danger: true },
    ];
  };

  it("a right-click on an unselected tile replaces the selection; on a selected one it keeps all of it", () => {
    installGeometry({ width: 900, viewport: 600 });
    const seen = { ids: [] as number[] };
    render(<Host items={mediaItems(6)} initial={[1, 2, 3]} actionsFor={entries(seen)} />);
    fireEvent.contextMenu(tile("IMG_0002.jpg"), { clientX: 20, clientY: 30 });
    expect(seen.ids.sort()).toEqual([1, 2, 3]);
    expect(screen.getByRole("menuitem", { name: "Download 3" })).toBeTruthy();
    expect((screen.getByRole("menuitem", { name: "Cover 2" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();

    const ev = fireEvent.contextMenu(tile("IMG_0005.jpg"), { clientX: 20, clientY: 30 });
    expect(ev).toBe(false);
    expect(seen.ids).toEqual([5]);
    expect(lastSelection).toEqual([5]);
    expect(screen.getByRole("menuitem", { name: "Delete 1" }).className).toContain("ctxmenu-danger");
  });

  it("takes the focus into its first entry and gives it back to the tile on Escape", () => {
    installGeometry({ width: 900, viewport: 600 });
    render(<Host items={mediaItems(2)} actionsFor={entries({ ids: [] })} />);
    tile("IMG_0002.jpg").focus();
    fireEvent.contextMenu(tile("IMG_0002.jpg"), { clientX: 20, clientY: 30 });
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Download 1" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(tile("IMG_0002.jpg"));
  });

  it("without entries the browser keeps its own menu", () => {
    installGeometry({ width: 900, viewport: 600 });
    render(<Host items={mediaItems(2)} />);
    expect(fireEvent.contextMenu(tile("IMG_0001.jpg"))).toBe(true);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("stays inside the window near its bottom right corner", () => {
    installGeometry({ width: 900, viewport: 600 });
    render(<Host items={mediaItems(2)} actionsFor={entries({ ids: [] })} />);
    fireEvent.contextMenu(tile("IMG_0001.jpg"), { clientX: window.innerWidth - 5, clientY: window.innerHeight - 5 });
    const menu = screen.getByRole("menu");
    expect(px(menu.style.left)).toBe(window.innerWidth - 210);
    expect(px(menu.style.top)).toBe(window.innerHeight - (3 * 34 + 12));
  });

  it("closes on a click outside, a scroll anywhere or a chosen entry, not on a click inside", () => {
    installGeometry({ width: 900, viewport: 600 });
    const chosen = vi.fn();
    const actionsFor = () => [
      { label: "Do it", onClick: chosen },
      { label: "Off", onClick: () => {}, disabled: true },
    ];
    render(<Host items={mediaItems(2)} actionsFor={actionsFor} />);
    const open = () => fireEvent.contextMenu(tile("IMG_0001.jpg"), { clientX: 10, clientY: 10 });

    open();
    fireEvent.click(screen.getByRole("menu"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Off" }));
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.click(document.body);
    expect(screen.queryByRole("menu")).toBeNull();

    open();
    fireEvent.scroll(document.querySelector("[data-scroller]")!);
    expect(screen.queryByRole("menu")).toBeNull();

    open();
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Do it" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Do it" }));
    expect(chosen).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
