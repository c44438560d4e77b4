// The root of the page: the theme, the toasts, and the shell that decides what is shown.
import { AppShell } from "./shell/AppShell";
import { ThemeProvider } from "./shell/theme";
import { ToastProvider } from "./shell/toast";

export default function App() {
  return (
    <ThemeProvider>
      <ToastProvider>
        <AppShell />
      </ToastProvider>
    </ThemeProvider>
  );
}
