import { render, screen } from "@testing-library/react";
import App from "./App";

it("shows the placeholder screen", () => {
  render(<App />);
  expect(screen.getByRole("heading", { name: "Quorvane" })).toBeTruthy();
});
