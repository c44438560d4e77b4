import { screen } from "@testing-library/react";
import { PhotographerFeatureNotice } from "./PhotographerFeatureNotice";
import { renderScreen } from "./screenHarness";

describe("PhotographerFeatureNotice", () => {
  it("names the feature, says the default message and opens the join page", async () => {
    const { qvx, user } = renderScreen(<PhotographerFeatureNotice feature="Camera Connect" icon="camera" />, {
      script: { answers: { "plugin:opener|open_url": { error: "not allowed to open this URL" } } },
    });
    expect(screen.getByText("Camera Connect is a photographer feature")).toBeTruthy();
    expect(
      screen.getByText("Your account is set up for organising events. Become a photographer to unlock studio tools like this one."),
    ).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Become a photographer" }));
    expect(qvx.lastArgs("plugin:opener|open_url")).toEqual({ url: "https://web.quorvane.test/account/join-photographer" });
  });

  it("shows a given message instead", () => {
    renderScreen(<PhotographerFeatureNotice feature="Pro Plans" message="Only for studios." icon="sparkles" />);
    expect(screen.getByText("Only for studios.")).toBeTruthy();
  });
});
