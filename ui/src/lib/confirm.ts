// The window's confirmation of a step that cannot be taken back. `window.confirm` takes only a
// text: the label of the confirming button ("Delete event") follows the question behind a unit
// separator, which the shell splits off to name its button; its default button is Cancel.
export const CONFIRM_LABEL_MARK = "\u001f";

export const confirmMessage = (question: string, action: string) => `${question}${CONFIRM_LABEL_MARK}${action}`;

export const confirmAction = (question: string, action: string): boolean => window.confirm(confirmMessage(question, action));
