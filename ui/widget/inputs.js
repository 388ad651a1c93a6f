// A text field of the widget takes the keyboard only while it is used: the
// panel never becomes the key window by itself.
import { send } from "../common/ipc.js";

export function wireInput(field) {
  field.addEventListener("focus", () => send("begin_input"));
  field.addEventListener("blur", () => send("end_input"));
}
