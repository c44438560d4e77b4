// Where the focus goes when the viewer closes: the tile of the item it showed last, not the one it
// was opened from. Each grid registers how to bring one of its tiles into view and focus it (the
// tile may lie outside the rows it renders); the viewer finds the grid by the element it was
// opened from.

// Brings the item's tile into view and gives it the focus; false when the grid does not hold it.
export type RevealTile = (mediaId: number) => boolean;

const grids = new WeakMap<Element, RevealTile>();

export function registerGrid(el: Element, reveal: RevealTile): () => void {
  grids.set(el, reveal);
  return () => {
    if (grids.get(el) === reveal) grids.delete(el);
  };
}

// The grid that holds `el`, as its reveal function.
export function gridRevealOf(el: Element | null): RevealTile | null {
  for (let n = el; n; n = n.parentElement) {
    const reveal = grids.get(n);
    if (reveal) return reveal;
  }
  return null;
}

// The element of a tile that takes the focus: the tile itself, or its first focusable part.
export function tileFocusTarget(tile: HTMLElement): HTMLElement {
  if (tile.tabIndex >= 0) return tile;
  return tile.querySelector<HTMLElement>('button:not([disabled]):not([tabindex="-1"]), [tabindex="0"]') ?? tile;
}
