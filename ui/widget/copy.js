// The copy buttons. The core answers once the text is on the clipboard and refuses when it copied nothing, so a
// button says « Copié ✓ » only after that answer; a refusal keeps its reason in the button's tooltip.
import { setTitle } from "../common/dom.js";
import { invoke } from "../common/ipc.js";

export function copyWith(button, command, args) {
  invoke(command, args).then(
    () => (button.textContent = "Copié ✓"),
    (error) => {
      button.textContent = "Non copié";
      setTitle(button, (typeof error === "string" ? error : error?.message) || "La copie a échoué.");
    },
  );
}
