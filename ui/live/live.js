// The live take's words, then the same bubble while the take is formatted.
import { listen } from "../common/ipc.js";

const bubble = document.getElementById("bubble");
const words = document.getElementById("text");

export function showLiveText(payload) {
  const live = payload ?? {};
  const text = typeof live.text === "string" && live.text !== "" ? live.text : "…";
  if (words.textContent !== text) words.textContent = text;
  bubble.classList.toggle("formatting", live.formatting === true);
}

listen("live_text", showLiveText);
