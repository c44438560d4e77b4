import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ErrorState, UnavailableState } from ".";

describe("ErrorState", () => {
  it("shows the friendly text of a failure as an alert, with a retry when asked", async () => {
    const onRetry = vi.fn();
    render(<ErrorState message={'backend 404: {"detail":"Event not found"}'} onRetry={onRetry} />);
    const alert = screen.getByRole("alert");
    expect(alert.className).toBe("emptystate emptystate-error");
    expect(alert.querySelector(".emptystate-icon")?.textContent).toBe("⚠");
    expect(alert.querySelector(".emptystate-title")?.textContent).toBe("Something went wrong");
    expect(alert.querySelector(".emptystate-msg")?.textContent).toBe("Event not found");
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(onRetry).toHaveBeenCalledTimes(1);
  });

  it("has no button without onRetry", () => {
    render(<ErrorState message="network error: connection refused" />);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("words the platform's own error object by its message", () => {
    render(<ErrorState message={'backend 409: {"detail":{"code":"album_exists","message":"That album already exists"}}'} />);
    expect(screen.getByRole("alert").querySelector(".emptystate-msg")?.textContent).toBe("That album already exists");
  });

  it.each(["backend 503: upstream", "backend 502: Bad Gateway"])("reads %s as a brief outage", async (message) => {
    const onRetry = vi.fn();
    render(<ErrorState message={message} onRetry={onRetry} />);
    expect(screen.queryByRole("alert")).toBeNull();
    const status = screen.getByRole("status");
    expect(status.className).toBe("emptystate emptystate-unavail");
    expect(status.textContent).toContain("Quorvane is briefly unavailable");
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(onRetry).toHaveBeenCalledTimes(1);
  });
});

describe("UnavailableState", () => {
  it("says it is reconnecting while the loader retries, and offers a retry once it stops", () => {
    const { rerender } = render(<UnavailableState retrying onRetry={() => {}} />);
    expect(screen.getByRole("status").querySelector(".emptystate-msg")?.textContent).toBe(
      "Reconnecting — this is usually a brief hiccup on our end…",
    );
    expect(screen.queryByRole("button")).toBeNull();
    rerender(<UnavailableState onRetry={() => {}} />);
    expect(screen.getByRole("status").querySelector(".emptystate-msg")?.textContent).toBe(
      "This is usually a brief hiccup on our end. Try again in a moment.",
    );
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });
});
