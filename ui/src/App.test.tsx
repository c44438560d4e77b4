import { act, render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import App from "./App";

it("starts on the sign-in screen, even without a native side to ask", async () => {
  render(<App />);
  await act(async () => {});
  expect(screen.getByRole("heading", { name: "Welcome back" })).toBeTruthy();
});
