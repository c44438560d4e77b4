// A picture taken out of the page keeps its decoded pixels until the script engine collects the
// element, and nothing prompts that (pixels are not script memory): a long gallery would hold
// every picture it ever showed. Letting go of the source as the element leaves frees them at once.
export function releaseOnUnmount(img: HTMLImageElement | null): (() => void) | undefined {
  if (!img) return undefined;
  return () => img.removeAttribute("src");
}
