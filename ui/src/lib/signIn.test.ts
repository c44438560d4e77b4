import {
  codeError,
  codeRequestFailure,
  codeResendFailure,
  codeVerifyFailure,
  countdownRemaining,
  emailSignInErrors,
  emailSignInFailure,
  formatCountdown,
  googleFailure,
  INITIAL_PHONE,
  isValidCode,
  isValidEmail,
  normalizePhone,
  passwordProblem,
  phoneRequestError,
  resendSeconds,
  resetErrors,
  resetPasswordFailure,
  resetRequestError,
  resetRequestFailure,
  sanitizeCode,
  signUpErrors,
  signUpFailure,
} from "./signIn";

describe("phone", () => {
  it.each([
    ["98765 43210", "+919876543210"],
    ["(987) 654-3210", "+919876543210"],
    ["987.654.3210", "+919876543210"],
    ["\t98765-43210 \n", "+919876543210"],
    ["+1 (415) 555-0100", "+14155550100"],
    ["+44 20 7946 0958", "+442079460958"],
    ["09876543210", "09876543210"], // eleven digits: left alone, and refused below
    ["+91 ", "+91"],
    ["", ""],
  ])("normalizePhone(%j) = %j", (raw, expected) => {
    expect(normalizePhone(raw)).toBe(expected);
  });

  it.each([
    [INITIAL_PHONE, false],
    ["09876543210", false],
    ["+0123456789", false],
    ["+123456789", false], // nine digits
    ["+1234567890", true], // ten
    ["+123456789012345", true], // fifteen
    ["+1234567890123456", false], // sixteen
    ["98765 43210", true],
  ])("phone %j valid: %s", (raw, ok) => {
    expect(phoneRequestError(normalizePhone(raw)) === null).toBe(ok);
  });

  it("refuses with the country-code hint and an example of the stated form", () => {
    const msg = phoneRequestError(normalizePhone(INITIAL_PHONE));
    expect(msg).toMatch(/^Include your country code, e\.g\. \+91 [0-9]{5} [0-9]{5}$/);
  });
});

describe("code", () => {
  it.each([
    ["1234", true],
    ["12345", true],
    [" 123456 ", true],
    ["123", false],
    ["1234567", false],
    ["12a4", false],
    ["", false],
  ])("isValidCode(%j) = %s", (code, ok) => {
    expect(isValidCode(code)).toBe(ok);
    expect(codeError(code)).toBe(ok ? null : "Enter the 6-digit code.");
  });

  it.each([
    ["12ab34", "1234"],
    ["1234567", "123456"],
    ["１２3", "3"], // full-width digits are not ASCII digits
    ["abc", ""],
  ])("sanitizeCode(%j) = %j", (typed, kept) => {
    expect(sanitizeCode(typed)).toBe(kept);
  });
});

describe("passwordProblem", () => {
  it.each([
    ["abc1234", "Use at least 8 characters."],
    ["1234567", "Use at least 8 characters."],
    ["", "Use at least 8 characters."],
    ["a".repeat(128) + "1", "Use 128 characters or fewer."],
    ["abcdefgh", "Include at least one number."],
    ["12345678", "Include at least one letter."],
    ["éééééé12", "Include at least one letter."], // letters are ASCII letters
    ["abcdefg1", null],
    ["        a1", null], // never trimmed
    ["a1" + "x".repeat(126), null], // exactly 128
  ])("%j → %j", (pw, problem) => {
    expect(passwordProblem(pw)).toBe(problem);
  });
});

describe("e-mail", () => {
  it.each([
    ["  ana@studio.test ", true],
    ["ana@studio", false],
    ["ana@@studio.test", false],
    ["an a@studio.test", false],
    ["@studio.test", false],
  ])("isValidEmail(%j) = %s", (email, ok) => {
    expect(isValidEmail(email)).toBe(ok);
  });
});

describe("form validation collects every error", () => {
  it("e-mail sign-in", () => {
    expect(emailSignInErrors("nope", "")).toEqual({
      email: "Enter a valid email address.",
      password: "Enter your password.",
    });
    // The sign-in password is only required to be there.
    expect(emailSignInErrors("a@b.test", "x")).toEqual({});
  });

  it("sign-up", () => {
    expect(signUpErrors("nope", "short", false)).toEqual({
      email: "Enter a valid email address.",
      password: "Use at least 8 characters.",
      agree: "Please accept the Terms to continue.",
    });
    expect(signUpErrors("a@b.test", "abcdefg1", true)).toEqual({});
  });

  it("reset", () => {
    expect(resetRequestError("a@b")).toBe("Enter the email on your account.");
    expect(resetRequestError(" a@b.test ")).toBeNull();
    expect(resetErrors("12", "abcdefgh")).toEqual({
      otp: "Enter the code we sent.",
      newPassword: "Include at least one number.",
    });
    expect(resetErrors("1234", "abcdefg1")).toEqual({});
  });
});

describe("countdown", () => {
  it.each([
    [undefined, 30],
    [null, 30],
    [0, 30],
    [-5, 30],
    [Number.NaN, 30],
    [45, 45],
  ])("resendSeconds(%s) = %d", (given, seconds) => {
    expect(resendSeconds(given)).toBe(seconds);
  });

  it.each([
    [0, "0:00"],
    [9, "0:09"],
    [30, "0:30"],
    [65, "1:05"],
    [600, "10:00"],
  ])("formatCountdown(%d) = %s", (s, text) => {
    expect(formatCountdown(s)).toBe(text);
  });

  it("rounds the time left up and stops at 0", () => {
    const deadline = 100_000;
    expect(countdownRemaining(deadline, deadline - 30_000)).toBe(30);
    expect(countdownRemaining(deadline, deadline - 29_001)).toBe(30);
    expect(countdownRemaining(deadline, deadline - 1)).toBe(1);
    expect(countdownRemaining(deadline, deadline)).toBe(0);
    expect(countdownRemaining(deadline, deadline + 5_000)).toBe(0);
  });
});

describe("failure texts", () => {
  const F = "the friendly text";

  it.each([
    ["This account uses admin two-factor sign-in — please use the web app.", "This account uses admin two-factor sign-in — please use the web app."],
    ["ADMIN only", "This account uses admin two-factor sign-in — please use the web app."],
    ['backend 429: {"detail":"slow down"}', "Too many attempts — wait a moment and try again."],
    ["Too Many requests", "Too many attempts — wait a moment and try again."],
    ["backend 401: nope", "Invalid email or password."],
    ["Incorrect password", "Invalid email or password."],
    // order matters: a 429 that says "invalid" is still a rate limit
    ["backend 429: invalid", "Too many attempts — wait a moment and try again."],
    ["network error: refused", "Couldn’t sign in: the friendly text"],
  ])("e-mail sign-in %j", (text, shown) => {
    expect(emailSignInFailure(text, F)).toBe(shown);
  });

  it.each([
    ["backend 503: down", "SMS sign-in is temporarily unavailable — try email instead."],
    ["SMS not configured", "SMS sign-in is temporarily unavailable — try email instead."],
    ["Service Unavailable", "SMS sign-in is temporarily unavailable — try email instead."],
    ["backend 429: x", "Too many requests — wait a moment and try again."],
    ["please WAIT 20s", "Please wait before requesting another code."],
    ["cooldown active", "Please wait before requesting another code."],
    ["boom", "Couldn’t send the code: the friendly text"],
  ])("code request %j", (text, shown) => {
    expect(codeRequestFailure(text, F)).toBe(shown);
  });

  it.each([
    ["backend 429: x", "Too many requests — wait a moment."],
    ["TOO MANY", "Too many requests — wait a moment."],
    ["boom", "Couldn’t resend the code — try again shortly."],
  ])("code resend %j", (text, shown) => {
    expect(codeResendFailure(text)).toBe(shown);
  });

  it.each([
    ["too many failed attempts", "Too many tries — request a new code.", true],
    ["Too many attempts", "Too many tries — request a new code.", true],
    ["code expired", "That code expired — request a new one.", true],
    ["otp not requested", "That code expired — request a new one.", true],
    ["invalid otp", "Incorrect code — check the digits and try again.", false],
    ["boom", "Couldn’t verify: the friendly text", false],
  ])("code check %j", (text, shown, clears) => {
    expect(codeVerifyFailure(text, F)).toEqual({
      field: "otp",
      message: shown,
      ...(clears ? { clearCode: true } : {}),
    });
  });

  it.each([
    ["user already exists", "form", "An account with this email already exists — sign in instead."],
    ["email already registered", "form", "An account with this email already exists — sign in instead."],
    ["password too weak", "password", "That password doesn’t meet the requirements."],
    ["backend 429: x", "form", "Too many attempts — wait a moment and try again."],
    ["boom", "form", "Couldn’t create your account: the friendly text"],
  ])("sign-up %j", (text, field, shown) => {
    expect(signUpFailure(text, F)).toEqual({ field, message: shown });
  });

  it.each([
    ["no account for that", "No account found with this email."],
    ["user not found", "No account found with this email."],
    ["backend 404: x", "No account found with this email."],
    ["backend 429: x", "Too many requests — wait a moment and try again."],
    ["boom", "Couldn’t send a reset code: the friendly text"],
  ])("reset request %j", (text, shown) => {
    expect(resetRequestFailure(text, F)).toBe(shown);
  });

  it.each([
    ["otp expired", true],
    ["Invalid code", true],
    ["too many", true],
    ["boom", false],
  ])("password reset %j", (text, clears) => {
    const failure = resetPasswordFailure(text, F);
    expect(failure.field).toBe("otp");
    expect(failure.message).toBe(
      clears ? "That code is invalid or expired — request a new one." : "Couldn’t reset your password: the friendly text",
    );
    expect(Boolean(failure.clearCode)).toBe(clears);
  });

  it.each([
    ["google_login_cancelled", "info", "Google sign-in cancelled."],
    ["google_login_timeout", "info", "Google sign-in timed out — try again."],
    ["google_desktop_unconfigured", "error", "Google sign-in isn’t available on this build."],
    ["google_login_state_mismatch", "error", "Google sign-in failed: google_login_state_mismatch"],
  ])("Google %j", (text, tone, shown) => {
    expect(googleFailure(text)).toEqual({ tone, message: shown });
  });
});
