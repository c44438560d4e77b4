import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../shell/toast";
import { installStandInBridge, type StandInScript } from "../../testing/standInBridge";
import { SignInScreen } from "./SignInScreen";

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const session = { role: "photographer", user_id: "u1" };

function setup(answers: StandInScript["answers"] = {}, googleAvailable = true) {
  vi.useFakeTimers();
  const qvx = installStandInBridge(window, { answers });
  const onSignedIn = vi.fn();
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(
    <ToastProvider>
      <SignInScreen onSignedIn={onSignedIn} googleAvailable={googleAvailable} />
    </ToastProvider>,
  );
  return { qvx, user, onSignedIn };
}

type User = ReturnType<typeof userEvent.setup>;
const input = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
const password = (name = "Password") => screen.getByLabelText(name, { selector: "input" }) as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const toasts = () => [...document.querySelectorAll(".toast")].map((t) => [t.className.replace("toast toast-", ""), t.querySelector(".toast-msg")?.textContent]);
// The message shown for a control: its error note, or the form's alert.
const errorOf = (el: HTMLElement) => document.getElementById(el.getAttribute("aria-describedby") ?? "")?.textContent;
const alerts = () => [...document.querySelectorAll(".auth-alert")].map((a) => a.textContent);

async function typeInto(user: User, el: HTMLElement, text: string) {
  await user.clear(el);
  if (text) await user.type(el, text);
}

async function toEmail(user: User) {
  await user.click(button("Email"));
}
async function toPhoneVerify(user: User) {
  await typeInto(user, screen.getByRole("textbox", { name: "Phone number" }), "98765 43210");
  await user.click(button("Send code"));
  await flush();
}
async function toResetVerify(user: User) {
  await toEmail(user);
  await user.click(button("Forgot password?"));
  await typeInto(user, input("Email"), "meera@studio.test");
  await user.click(button("Send reset code"));
  await flush();
}

// Each flow: how to reach its submit, the command that fails, and where its message shows.
const flows = {
  email: {
    cmd: "login_email",
    async go(user: User) {
      await toEmail(user);
      await typeInto(user, input("Email"), "meera@studio.test");
      await typeInto(user, password(), "secret-1");
      await user.click(button("Sign in"));
    },
  },
  phone: {
    cmd: "request_otp",
    async go(user: User) {
      await toPhoneVerify(user);
    },
  },
  code: {
    cmd: "verify_otp",
    async go(user: User) {
      await toPhoneVerify(user);
      await typeInto(user, input("Verification code"), "123456");
      await user.click(button("Verify & sign in"));
    },
  },
  signup: {
    cmd: "signup_email",
    async go(user: User) {
      await user.click(button("Create account"));
      await typeInto(user, input("Email"), "new@studio.test");
      await typeInto(user, password(), "abcdefg1");
      await user.click(screen.getByRole("checkbox"));
      await user.click(button("Create account"));
    },
  },
  resetRequest: {
    cmd: "request_password_reset",
    async go(user: User) {
      await toResetVerify(user);
    },
  },
  reset: {
    cmd: "reset_password",
    async go(user: User) {
      await toResetVerify(user);
      await typeInto(user, input("Reset code"), "4321");
      await typeInto(user, password("New password"), "newpass99");
      await user.click(button("Reset password"));
    },
  },
} as const;

type Where = "form" | "Email" | "Password" | "Phone number" | "Verification code" | "Reset code";
const shownAt = (where: Where) =>
  where === "form" ? alerts() : [errorOf(where === "Password" ? password() : input(where))];

describe("failure table", () => {
  it.each<[keyof typeof flows, string, Where, string]>([
    ["email", "This account uses admin two-factor sign-in — please use the web app.", "form", "This account uses admin two-factor sign-in — please use the web app."],
    ["email", "backend 429: slow down", "form", "Too many attempts — wait a moment and try again."],
    ["email", "backend 401: nope", "form", "Invalid email or password."],
    ["email", 'backend 500: {"detail":"Sign-in is resting"}', "form", "Couldn’t sign in: Sign-in is resting"],
    ["phone", "backend 503: SMS provider not configured", "Phone number", "SMS sign-in is temporarily unavailable — try email instead."],
    ["phone", "backend 400: please wait 20s", "Phone number", "Please wait before requesting another code."],
    ["phone", "network error: offline", "Phone number", "Couldn’t send the code: offline"],
    ["code", "backend 400: Too many failed attempts", "Verification code", "Too many tries — request a new code."],
    ["code", "backend 400: code expired", "Verification code", "That code expired — request a new one."],
    ["code", "backend 400: invalid code", "Verification code", "Incorrect code — check the digits and try again."],
    ["signup", "backend 409: user already exists", "form", "An account with this email already exists — sign in instead."],
    ["signup", "backend 422: password too weak", "Password", "That password doesn’t meet the requirements."],
    ["signup", "backend 500: boom", "form", "Couldn’t create your account: boom"],
    ["resetRequest", "backend 404: nobody", "Email", "No account found with this email."],
    ["resetRequest", "backend 429: slow", "Email", "Too many requests — wait a moment and try again."],
    ["reset", "backend 400: OTP expired", "Reset code", "That code is invalid or expired — request a new one."],
    ["reset", "backend 500: later", "Reset code", "Couldn’t reset your password: later"],
  ])("%s refused with %j shows at %s", async (flow, text, where, message) => {
    const f = flows[flow];
    const answers: StandInScript["answers"] = {
      request_otp: { value: { expires_in: 300, resend_available_in: 0 } },
      request_password_reset: { value: { expires_in: 300, resend_available_in: 0 } },
    };
    answers[f.cmd] = { error: text };
    const { user, onSignedIn } = setup(answers);
    await f.go(user);
    await flush();
    expect(shownAt(where)).toEqual([message]);
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it("keeps an incorrect code but clears an expired one", async () => {
    const { user, qvx } = setup({
      request_otp: { value: { expires_in: 300, resend_available_in: 30 } },
      verify_otp: [{ error: "backend 400: invalid code" }, { error: "backend 400: code expired" }],
    });
    await flows.code.go(user);
    await flush();
    expect(input("Verification code").value).toBe("123456");
    await user.click(button("Verify & sign in"));
    await flush();
    expect(input("Verification code").value).toBe("");
    expect(qvx.lastArgs("verify_otp")).toEqual({ phone: "+919876543210", otp: "123456" });
  });
});

describe("checks before sending", () => {
  it("collects the e-mail form's errors together and sends nothing", async () => {
    const { user, qvx } = setup();
    await toEmail(user);
    await typeInto(user, input("Email"), "not-an-address");
    await user.click(button("Sign in"));
    expect(errorOf(input("Email"))).toBe("Enter a valid email address.");
    expect(errorOf(password())).toBe("Enter your password.");
    expect(qvx.callsOf("login_email")).toHaveLength(0);
  });

  it("the initial country code alone asks for a number with its country code", async () => {
    const { user, qvx } = setup();
    expect(screen.getByRole("textbox", { name: "Phone number" })).toHaveProperty("value", "+91 ");
    await user.click(button("Send code"));
    expect(errorOf(screen.getByRole("textbox", { name: "Phone number" }))).toBe("Include your country code, e.g. +91 98765 43210");
    expect(qvx.callsOf("request_otp")).toHaveLength(0);
  });

  it("sign-up collects every rule at once", async () => {
    const { user } = setup();
    await user.click(button("Create account"));
    await typeInto(user, password(), "abcdefgh");
    await user.click(button("Create account"));
    expect(errorOf(input("Email"))).toBe("Enter a valid email address.");
    expect(errorOf(password())).toBe("Include at least one number.");
    expect(alerts()).toEqual(["Please accept the Terms to continue."]);
  });
});

describe("phone code", () => {
  it("normalises the number into the field, counts down from 0:30 and then offers a resend", async () => {
    const { user, qvx, onSignedIn } = setup({
      request_otp: { value: { expires_in: 300, resend_available_in: 0 } },
      verify_otp: { value: session },
    });
    await typeInto(user, screen.getByRole("textbox", { name: "Phone number" }), "(98765) 432-10");
    await user.click(button("Send code"));
    await flush();
    expect(qvx.lastArgs("request_otp")).toEqual({ phone: "+919876543210" });
    expect(screen.getByText("+919876543210").tagName).toBe("B");
    expect(toasts()).toEqual([["success", "We texted you a 6-digit code."]]);
    expect(document.activeElement).toBe(input("Verification code"));
    expect(screen.getByText(/Resend code in/).textContent).toBe("Resend code in 0:30");
    await flush(10_000);
    expect(screen.getByText(/Resend code in/).textContent).toBe("Resend code in 0:20");
    await flush(20_000);
    expect(screen.queryByText(/Resend code in/)).toBeNull();
    await user.click(button("Resend code"));
    await flush();
    expect(qvx.callsOf("request_otp")).toHaveLength(2);
    expect(toasts().at(-1)).toEqual(["success", "New code sent."]);
    expect(screen.getByText(/Resend code in/).textContent).toBe("Resend code in 0:30");

    // Letters vanish, a seventh digit cannot be typed, four digits are enough.
    await user.type(input("Verification code"), "12ab34");
    expect(input("Verification code").value).toBe("1234");
    await user.type(input("Verification code"), "5678");
    expect(input("Verification code").value).toBe("123456");
    await typeInto(user, input("Verification code"), "1234");
    await user.click(button("Verify & sign in"));
    await flush();
    expect(qvx.lastArgs("verify_otp")).toEqual({ phone: "+919876543210", otp: "1234" });
    expect(onSignedIn).toHaveBeenCalledWith(session);
  });

  it("a platform wait of 65 s reads 1:05; a refused resend says so in a toast", async () => {
    const { user } = setup({ request_otp: [{ value: { expires_in: 300, resend_available_in: 65 } }, { error: "backend 429: Too many" }] });
    await toPhoneVerify(user);
    expect(screen.getByText(/Resend code in/).textContent).toBe("Resend code in 1:05");
    await flush(65_000);
    await user.click(button("Resend code"));
    await flush();
    expect(toasts().at(-1)).toEqual(["error", "Too many requests — wait a moment."]);
  });

  it("“Change” returns to the number with the errors cleared", async () => {
    const { user } = setup({ request_otp: { value: { expires_in: 300, resend_available_in: 30 } } });
    await toPhoneVerify(user);
    await user.click(button("Verify & sign in"));
    expect(errorOf(input("Verification code"))).toBe("Enter the 6-digit code.");
    await user.click(button("Change"));
    expect(screen.getByRole("textbox", { name: "Phone number" })).toHaveProperty("value", "+919876543210");
    expect(document.querySelector(".field-error")).toBeNull();
  });
});

describe("modes", () => {
  it("Tab in the e-mail form goes from the address to the password, then to “Forgot password?”", async () => {
    const { user } = setup();
    await toEmail(user);
    expect(document.activeElement).toBe(input("Email"));
    const order = [password(), button("Show password"), button("Forgot password?"), button("Sign in")];
    for (const el of order) {
      await user.tab();
      expect(document.activeElement).toBe(el);
    }
  });

  it("switching mode clears errors, passwords and the code but keeps the e-mail", async () => {
    const { user } = setup();
    await toEmail(user);
    await typeInto(user, input("Email"), "meera@studio.test");
    await typeInto(user, password(), "secret-1");
    await user.click(button("Create account"));
    expect(input("Email").value).toBe("meera@studio.test");
    expect(password().value).toBe("");
    await user.click(button("Create account"));
    expect(errorOf(password())).toBe("Use at least 8 characters.");
    await user.click(button("Sign in"));
    expect(screen.getByRole("heading", { name: "Welcome back" })).toBeTruthy();
    // The method stays e-mail; the errors are gone.
    expect(button("Email").getAttribute("aria-pressed")).toBe("true");
    expect(document.querySelector(".field-error")).toBeNull();
  });

  it("a form request disables the forms but not the method switch or the footer link", async () => {
    const { user, qvx } = setup({ login_email: { hold: true } });
    await flows.email.go(user);
    expect(input("Email").disabled).toBe(true);
    expect(password().disabled).toBe(true);
    expect(button("Show password")).toHaveProperty("disabled", true);
    expect(button("Forgot password?")).toHaveProperty("disabled", true);
    expect(button("Sign in with Apple")).toHaveProperty("disabled", true);
    expect(button("Continue with Google")).toHaveProperty("disabled", true);
    expect(button("Phone")).toHaveProperty("disabled", false);
    expect(button("Create account")).toHaveProperty("disabled", false);
    qvx.release("login_email", { value: session });
    await flush();
  });

  it("sign-up sends blank optional fields as null and trims the rest", async () => {
    const { user, qvx, onSignedIn } = setup({ signup_email: { value: session } });
    await flows.signup.go(user);
    await flush();
    expect(qvx.lastArgs("signup_email")).toEqual({ fullName: null, email: "new@studio.test", password: "abcdefg1", referralCode: null });
    expect(onSignedIn).toHaveBeenCalledWith(session);
  });

  it("a reset signs in with the new password at once", async () => {
    const { user, qvx, onSignedIn } = setup({
      request_password_reset: { value: { expires_in: 300, resend_available_in: 30 } },
      reset_password: { value: null },
      login_email: { value: session },
    });
    await flows.reset.go(user);
    await flush();
    expect(qvx.lastArgs("reset_password")).toEqual({ email: "meera@studio.test", otp: "4321", password: "newpass99" });
    expect(qvx.lastArgs("login_email")).toEqual({ email: "meera@studio.test", password: "newpass99" });
    expect(onSignedIn).toHaveBeenCalledWith(session);
  });

  it("a reset whose sign-in fails returns to e-mail sign-in with the address kept", async () => {
    const { user } = setup({
      request_password_reset: { value: { expires_in: 300, resend_available_in: 30 } },
      reset_password: { value: null },
      login_email: { error: "backend 500: later" },
    });
    await flows.reset.go(user);
    await flush();
    expect(screen.getByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(button("Email").getAttribute("aria-pressed")).toBe("true");
    expect(input("Email").value).toBe("meera@studio.test");
    expect(toasts().at(-1)).toEqual(["success", "Password updated — please sign in."]);
  });
});

describe("Google and the web sign-in", () => {
  it.each([
    ["google_login_cancelled", "info", "Google sign-in cancelled."],
    ["google_login_timeout", "info", "Google sign-in timed out — try again."],
    ["google_desktop_unconfigured", "error", "Google sign-in isn’t available on this build."],
    ["backend 502: Bad Gateway", "error", "Google sign-in failed: backend 502: Bad Gateway"],
  ])("a failure %j gives a %s toast", async (text, kind, message) => {
    const { user } = setup({ google_login: { error: text } });
    await user.click(button("Continue with Google"));
    await flush();
    expect(toasts()).toEqual([[kind, message]]);
    expect(button("Continue with Google")).toHaveProperty("disabled", false);
  });

  it("waits for the browser, ignoring further clicks, and hands over the session", async () => {
    const { user, qvx, onSignedIn } = setup({ google_login: { hold: true } });
    await user.click(button("Continue with Google"));
    expect(button("Waiting for browser…")).toHaveProperty("disabled", true);
    expect(input("Phone number").disabled).toBe(false); // the forms stay usable meanwhile
    qvx.release("google_login", { value: session });
    await flush();
    expect(qvx.callsOf("google_login")).toHaveLength(1);
    expect(onSignedIn).toHaveBeenCalledWith(session);
  });

  it("no Google button without Google", () => {
    setup({}, false);
    expect(screen.queryByRole("button", { name: "Continue with Google" })).toBeNull();
  });

  it("opens the platform's page below a strip and always comes back, even when hiding fails", async () => {
    const { user, qvx } = setup({ content_navigate: [{ error: "navigate failed: no" }, { value: null }], content_hide: { error: "boom" } });
    await user.click(button("Sign in with Apple"));
    await flush();
    expect(toasts()).toEqual([["error", "Couldn’t open the Apple sign-in window."]]);
    expect(screen.getByRole("heading", { name: "Welcome back" })).toBeTruthy();
    await user.click(button("Sign in with Apple"));
    await flush();
    expect(qvx.lastArgs("content_navigate")).toEqual({ path: "/login", left: 0, top: 48 });
    expect(screen.queryByRole("heading", { name: "Welcome back" })).toBeNull();
    const strip = document.querySelector(".auth-applebar") as HTMLElement;
    await user.click(within(strip).getByRole("button", { name: "Other sign-in options" }));
    await flush();
    expect(qvx.callsOf("content_hide")).toHaveLength(1);
    expect(screen.getByRole("heading", { name: "Welcome back" })).toBeTruthy();
  });
});
