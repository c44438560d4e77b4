import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { Button, Chip, Field, Icon, LIVE_REST_MS, StatCard, Tabs, TextInput, Toggle } from ".";

describe("Button", () => {
  it("is disabled while loading and shows a spinner in place of its icon", async () => {
    const onClick = vi.fn();
    const { rerender } = render(
      <Button icon={<svg data-testid="lead" />} onClick={onClick}>
        Upload
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Upload" });
    expect(button.className).toBe("btn btn-secondary btn-md");
    expect(button.getAttribute("type")).toBe("button");
    await userEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);

    rerender(
      <Button icon={<svg data-testid="lead" />} onClick={onClick} loading variant="primary" size="lg" block>
        Upload
      </Button>,
    );
    expect(button).toHaveProperty("disabled", true);
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(button.className).toBe("btn btn-primary btn-lg btn-block");
    expect(screen.queryByTestId("lead")).toBeNull();
    expect(button.querySelector(".btn-icon .spinner")?.getAttribute("width")).toBe("18");
    await userEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("keeps the smaller spinner below the large size", () => {
    render(<Button loading size="sm">Save</Button>);
    expect(document.querySelector(".spinner")?.getAttribute("width")).toBe("15");
  });
});

describe("Toggle", () => {
  function Controlled({ disabled = false, onChange }: { disabled?: boolean; onChange: (v: boolean) => void }) {
    const [on, setOn] = useState(false);
    return (
      <Toggle
        checked={on}
        disabled={disabled}
        label="Confirm before deleting"
        onChange={(v) => {
          onChange(v);
          setOn(v);
        }}
      />
    );
  }

  it("is a switch named by its label that flips on click and from the keyboard", async () => {
    const onChange = vi.fn();
    render(<Controlled onChange={onChange} />);
    const sw = screen.getByRole("switch", { name: "Confirm before deleting" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    await userEvent.click(sw);
    expect(onChange).toHaveBeenLastCalledWith(true);
    expect(sw.getAttribute("aria-checked")).toBe("true");
    expect(sw.className).toBe("toggle toggle-on");
    sw.focus();
    await userEvent.keyboard(" ");
    expect(onChange).toHaveBeenLastCalledWith(false);
  });

  it("ignores presses while disabled", async () => {
    const onChange = vi.fn();
    render(<Controlled disabled onChange={onChange} />);
    await userEvent.click(screen.getByRole("switch"));
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("Tabs", () => {
  const tabs = [
    { id: "review", label: "Review", count: 12 },
    { id: "cull", label: "Cull" },
    { id: "gallery", label: "Gallery", count: 0 },
  ];

  function Controlled() {
    const [active, setActive] = useState("review");
    return <Tabs tabs={tabs} active={active} onSelect={setActive} aria-label="Event" />;
  }

  it("marks the active tab and moves with the arrow keys, Home and End", async () => {
    render(<Controlled />);
    const [review, cull, gallery] = screen.getAllByRole("tab");
    expect(review.getAttribute("aria-selected")).toBe("true");
    expect(review.querySelector(".tab-count")?.textContent).toBe("12");
    expect(gallery.querySelector(".tab-count")?.textContent).toBe("0");
    expect(cull.querySelector(".tab-count")).toBeNull();
    expect([review.tabIndex, cull.tabIndex, gallery.tabIndex]).toEqual([0, -1, -1]);

    review.focus();
    await userEvent.keyboard("{ArrowRight}");
    expect(cull.getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(cull);
    await userEvent.keyboard("{End}");
    expect(document.activeElement).toBe(gallery);
    await userEvent.keyboard("{ArrowRight}");
    expect(document.activeElement).toBe(review);
    await userEvent.keyboard("{ArrowLeft}");
    expect(gallery.className).toBe("tab tab-active");
    await userEvent.keyboard("{Home}");
    expect(review.getAttribute("aria-selected")).toBe("true");
    await userEvent.click(cull);
    expect(cull.getAttribute("aria-selected")).toBe("true");
  });
});

describe("Field", () => {
  it("describes the control by its hint, or by its error which also marks it invalid", () => {
    const { rerender } = render(
      <Field label="Email" hint="We never share it.">
        <TextInput />
      </Field>,
    );
    const input = screen.getByRole("textbox", { name: "Email" });
    expect(input.getAttribute("aria-invalid")).toBeNull();
    expect(document.getElementById(input.getAttribute("aria-describedby")!)?.textContent).toBe("We never share it.");

    rerender(
      <Field label="Email" hint="We never share it." error="Enter a valid email address.">
        <TextInput />
      </Field>,
    );
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByRole("alert").textContent).toBe("Enter a valid email address.");
    expect(screen.queryByText("We never share it.")).toBeNull();
    expect(document.getElementById(input.getAttribute("aria-describedby")!)?.className).toBe("field-error");
  });

  it("focuses the control when its label is pressed", async () => {
    render(
      <Field label="Event name">
        <TextInput />
      </Field>,
    );
    await userEvent.click(screen.getByText("Event name"));
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Event name" }));
  });
});

describe("clickable or plain", () => {
  it("renders StatCard and Chip as buttons only when they have onClick", async () => {
    const onClick = vi.fn();
    const { rerender } = render(
      <>
        <StatCard value="1,204" label="Photos" />
        <Chip tone="ok">Done</Chip>
      </>,
    );
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    rerender(
      <>
        <StatCard value="1,204" label="Photos" onClick={onClick} live />
        <Chip tone="ok" onClick={onClick}>
          Done
        </Chip>
      </>,
    );
    const [card, chip] = screen.getAllByRole("button");
    expect(card.className).toBe("statcard statcard-btn statcard-live");
    expect(chip.className).toBe("chip chip-ok chip-btn");
    await userEvent.click(card);
    await userEvent.click(chip);
    expect(onClick).toHaveBeenCalledTimes(2);
  });
});

it("draws icons hidden from assistive technology on a 24-unit square", () => {
  const { container } = render(
    <>
      <Icon name="upload" />
      <Icon size={16}>
        <path d="M4 12h16" />
      </Icon>
    </>,
  );
  const [named, drawn] = Array.from(container.querySelectorAll("svg"));
  for (const svg of [named, drawn]) {
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(svg.getAttribute("stroke-width")).toBe("2");
    expect(svg.getAttribute("fill")).toBe("none");
  }
  expect(named.getAttribute("width")).toBe("20");
  expect(drawn.getAttribute("width")).toBe("16");
});

describe("LiveDot", () => {
  afterEach(() => vi.useRealTimers());

  // Uploads of a fed watched folder start and end every few seconds; each start shows the dot again.
  it("pulses as it appears at most once a rest per kind, standing lit in between", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(0);
    const dot = (live: boolean, liveKind?: string) => (
      <StatCard value="1" label="Uploading now" live={live} liveKind={liveKind} />
    );
    const pulsing = () => {
      const el = document.querySelector(".live-dot");
      if (!el) throw new Error("no dot");
      return !el.classList.contains("live-dot-still");
    };
    const { rerender } = render(dot(true, "uploading"));
    const seen = [pulsing()];
    for (const at of [4_000, LIVE_REST_MS - 1]) {
      vi.setSystemTime(at);
      rerender(dot(false, "uploading"));
      rerender(dot(true, "uploading"));
      seen.push(pulsing());
    }
    rerender(dot(false, "uploading"));
    rerender(dot(true, "elsewhere"));
    seen.push(pulsing());
    vi.setSystemTime(LIVE_REST_MS);
    rerender(dot(false, "uploading"));
    rerender(dot(true, "uploading"));
    seen.push(pulsing());
    expect(seen).toEqual([true, false, false, true, true]);
  });
});
