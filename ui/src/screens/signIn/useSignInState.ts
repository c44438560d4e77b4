// What the sign-in modes share. It lives above them so that what was typed outlives a switch of
// mode or method: the e-mail, the phone, the sign-up extras and the steps stay; the secrets go.
import { useState } from "react";
import type { SessionInfo } from "../../bridge/types";
import { INITIAL_PHONE, type FieldErrors, type SignInField } from "../../lib/signIn";
import type { TextFieldProps } from "./parts";
import { useCountdown } from "./useCountdown";

export type SignInMode = "signin" | "signup" | "reset" | "apple";
export type Method = "phone" | "email";
export type Step = "request" | "verify";
type Typed = "email" | "password" | "fullName" | "referral" | "phone" | "code" | "newPassword";

// Where each typed value's error shows; the two flows' codes share `otp`.
const ERROR_OF: Partial<Record<Typed, SignInField>> = {
  email: "email",
  password: "password",
  phone: "phone",
  code: "otp",
  newPassword: "newPassword",
};

export function useSignInState() {
  const [mode, setMode] = useState<SignInMode>("signin");
  const [method, setMethod] = useState<Method>("phone");
  const [phoneStep, setPhoneStep] = useState<Step>("request");
  const [resetStep, setResetStep] = useState<Step>("request");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [fullName, setFullName] = useState("");
  const [referral, setReferral] = useState("");
  const [agreed, setAgreed] = useState(false);
  const [phone, setPhone] = useState(INITIAL_PHONE);
  // One code for the phone and the reset flows, as one countdown serves both.
  const [code, setCode] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [errors, setErrors] = useState<FieldErrors>({});
  const { remaining, arm } = useCountdown();

  // A form request: errors cleared and the forms disabled until it ends, whatever the outcome.
  const run = async (work: () => Promise<void>) => {
    setErrors({});
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const fail = (field: keyof FieldErrors, message: string) => setErrors({ [field]: message });

  const typed: Record<Typed, [string, (value: string) => void]> = {
    email: [email, setEmail],
    password: [password, setPassword],
    fullName: [fullName, setFullName],
    referral: [referral, setReferral],
    phone: [phone, setPhone],
    code: [code, setCode],
    newPassword: [newPassword, setNewPassword],
  };
  // A typed value as its field shows it: with its error, and disabled while a form request runs.
  const field = (name: Typed): TextFieldProps => {
    const [value, onChange] = typed[name];
    const errorKey = ERROR_OF[name];
    return { value, onChange, disabled: busy, error: errorKey && errors[errorKey] };
  };

  const switchMode = (next: SignInMode) => {
    setErrors({});
    setPassword("");
    setNewPassword("");
    setCode("");
    if (next !== "reset") setResetStep("request");
    setMode(next);
  };

  const chooseMethod = (next: Method) => {
    setErrors({});
    setMethod(next);
  };

  // The typed values are set through `field`, but for those the flows themselves rewrite.
  return {
    mode, setMode, switchMode,
    method, setMethod, chooseMethod,
    phoneStep, setPhoneStep,
    resetStep, setResetStep,
    field,
    email, fullName, referral,
    password, setPassword,
    phone, setPhone,
    code, setCode,
    newPassword, setNewPassword,
    agreed, setAgreed,
    busy, run,
    errors, setErrors, fail,
    remaining, arm,
  };
}

export type SignInState = ReturnType<typeof useSignInState>;

/** What every mode's component is given. */
export interface ModeProps {
  state: SignInState;
  onSignedIn: (session: SessionInfo) => void;
}
