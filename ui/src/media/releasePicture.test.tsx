import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { releaseOnUnmount } from "./releasePicture";

describe("releaseOnUnmount", () => {
  it("lets go of a picture's source when its element leaves the page, and not before", () => {
    const { container, rerender, unmount } = render(<img ref={releaseOnUnmount} src="data:image/png;base64,AA==" alt="" />);
    const img = container.querySelector("img")!;
    rerender(<img ref={releaseOnUnmount} src="data:image/png;base64,AA==" alt="" />);
    expect(img.getAttribute("src")).toBe("data:image/png;base64,AA==");
    unmount();
    expect(img.hasAttribute("src")).toBe(false);
  });
});
