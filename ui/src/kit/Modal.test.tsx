import { act, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { useModalOpen } from "../hooks/useModalOpen";
import { Modal } from "./Modal";

function Screen({ onClose = () => {} }: { onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  const [inner, setInner] = useState(false);
  const shortcutsOff = useModalOpen();
  return (
    <div>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <span data-testid="shortcuts">{shortcutsOff ? "off" : "on"}</span>
      <Modal
        open={open}
        onClose={() => {
          onClose();
          setOpen(false);
        }}
        title="Rename album"
        footer={
          <button type="button" onClick={() => setInner(true)}>
            Save
          </button>
        }
      >
        <input aria-label="Name" />
        <button type="button" disabled>
          Disabled
        </button>
        <button type="button" style={{ display: "none" }}>
          Hidden
        </button>
      </Modal>
      <Modal open={inner} onClose={() => setInner(false)}>
        <p>Nothing to focus</p>
      </Modal>
    </div>
  );
}

// A dialog whose first field takes the focus as it mounts, as the event and album dialogs do.
function FieldDialog() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Create event
      </button>
      <Modal
        open={open}
        onClose={() => setOpen(false)}
        title="Create event"
        footer={
          <button type="button" onClick={() => setOpen(false)}>
            Cancel
          </button>
        }
      >
        <input aria-label="Event name" autoFocus />
      </Modal>
    </>
  );
}

describe("Modal", () => {
  it.each([
    ["Escape", false],
    ["Cancel", false],
    ["Escape", true],
    ["Cancel", true],
  ])("gives the focus back to the opener on %s when a field took it on opening (strict mode %s)", async (how, strict) => {
    const user = userEvent.setup({ delay: null });
    render(strict ? <StrictMode><FieldDialog /></StrictMode> : <FieldDialog />);
    const opener = screen.getByRole("button", { name: "Create event" });
    for (const round of [1, 2]) {
      await user.click(opener);
      expect(document.activeElement, `round ${round}`).toBe(screen.getByRole("textbox", { name: "Event name" }));
      if (how === "Escape") await user.keyboard("{Escape}");
      else await user.click(screen.getByRole("button", { name: "Cancel" }));
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(document.activeElement, `round ${round}`).toBe(opener);
    }
  });

  it("names itself by its title, moves focus in, cycles Tab, and gives focus back on Escape", async () => {
    const user = userEvent.setup({ delay: null });
    const onClose = vi.fn();
    render(<Screen onClose={onClose} />);
    const opener = screen.getByRole("button", { name: "Open" });
    await user.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Rename album" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(dialog);
    expect(screen.getByTestId("shortcuts").textContent).toBe("off");

    await user.tab(); // from the dialog itself: first
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
    await user.tab({ shift: true }); // from the first: last
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Save" }));
    await user.tab(); // from the last: first
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Name" }));
    await user.tab(); // skips the disabled and the hidden button
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Save" }));

    await user.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(screen.getByTestId("shortcuts").textContent).toBe("on");
  });

  it("a press on the scrim closes, a press inside does not; the close button closes", async () => {
    const user = userEvent.setup({ delay: null });
    render(<Screen />);
    await user.click(screen.getByRole("button", { name: "Open" }));
    await user.click(screen.getByRole("textbox", { name: "Name" }));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    await user.click(document.querySelector(".modal-scrim")!);
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Open" }));
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a dialog over a dialog takes the keys: Escape closes only the top one; without focusables focus stays on it", async () => {
    const user = userEvent.setup({ delay: null });
    render(<Screen />);
    await user.click(screen.getByRole("button", { name: "Open" }));
    await user.click(screen.getByRole("button", { name: "Save" }));
    const top = screen.getByRole("dialog", { name: "Dialog" });
    expect(document.activeElement).toBe(top);
    await user.tab();
    expect(document.activeElement).toBe(top);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "Dialog" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Rename album" })).not.toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Save" }));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("useModalOpen counts dialogs and never goes below none", () => {
    const { result } = renderHook(() => useModalOpen());
    const { rerender, unmount } = render(
      <>
        <Modal open onClose={() => {}} title="A" />
        <Modal open onClose={() => {}} title="B" />
      </>,
    );
    expect(result.current).toBe(true);
    rerender(
      <>
        <Modal open={false} onClose={() => {}} title="A" />
        <Modal open onClose={() => {}} title="B" />
      </>,
    );
    expect(result.current).toBe(true);
    unmount();
    act(() => {});
    expect(result.current).toBe(false);
  });
});
