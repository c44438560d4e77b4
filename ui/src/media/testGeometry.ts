// jsdom lays nothing out: these stand-ins give the grid a width, a scrolling container with a
// height and a scroll position, and a resize observer the test drives.
import { vi } from "vitest";
import type { MediaRecord } from "./media";

export interface Geometry {
  // Scrolls the container and tells its listeners.
  scrollTo(top: number): void;
  // Reports a new width to the grid's resize observer.
  resize(width: number): void;
  observers(): number;
}

export function installGeometry(opts: { width: number; viewport: number; gridOffset?: number }): Geometry {
  let width = opts.width;
  let scrollTop = 0;
  const offset = opts.gridOffset ?? 0;
  const callbacks = new Set<ResizeObserverCallback>();
  const scroller = () => document.querySelector<HTMLElement>("[data-scroller]");

  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("mgrid") ? width : 0;
  });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.hasAttribute("data-scroller") ? opts.viewport : 0;
  });
  // The container's scroll position is the one the fake lays out by, whoever sets it.
  const scrollTopOf = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop")!;
  vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) {
    return this.hasAttribute("data-scroller") ? scrollTop : scrollTopOf.get!.call(this);
  });
  vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (this: Element, v: number) {
    if (this.hasAttribute("data-scroller")) {
      scrollTop = v;
      this.dispatchEvent(new Event("scroll"));
    } else scrollTopOf.set!.call(this, v);
  });
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const top = this.classList.contains("mgrid") ? offset - scrollTop : 0;
    return { top, left: 0, right: width, bottom: top, width, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });

  class FakeResizeObserver {
    constructor(private readonly cb: ResizeObserverCallback) {}
    observe() {
      callbacks.add(this.cb);
    }
    unobserve() {}
    disconnect() {
      callbacks.delete(this.cb);
    }
  }
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);

  return {
    scrollTo(top) {
      scrollTop = top;
      scroller()?.dispatchEvent(new Event("scroll"));
    },
    resize(w) {
      width = w;
      for (const cb of [...callbacks])
        cb([{ contentRect: { width: w } } as ResizeObserverEntry], {} as ResizeObserver);
    },
    observers: () => callbacks.size,
  };
}

// Lets pending animation frames run.
export const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

export function mediaItems(n: number, over: (i: number) => Partial<MediaRecord> = () => ({})): MediaRecord[] {
  return Array.from({ length: n }, (_, i) => ({
    media_id: i + 1,
    width: 1500,
    height: 1000,
    thumbnail: `https://cdn.quorvane.test/t/${i + 1}.jpg`,
    photo: `https://cdn.quorvane.test/f/${i + 1}.jpg`,
    original_filename: `IMG_${String(i + 1).padStart(4, "0")}.jpg`,
    ...over(i),
  }));
}
