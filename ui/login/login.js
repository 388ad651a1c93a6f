// The sign-in window: an e-mailed 4-digit code or the password, all in this window. Every failure text comes from
// the core and is shown as it comes; the core closes the window after a sign-in.
import { invoke, send } from "../common/ipc.js";

const $ = (id) => document.getElementById(id);
const FORMS = { email: $("email-step"), code: $("code-step"), password: $("password-step") };
const FIELDS = { email: $("email"), code: $("code"), password: $("password") };
const LINKS = ["to-password", "to-code", "resend", "back"];

let usePassword = false;
let step = "email";
// One command at a time: while one runs, a retyped code or a mode link would start a second sign-in.
let running = false;

const address = () => $("email").value.trim();

function setVisible(element, visible) {
  element.classList.toggle("hidden", !visible);
}

function leadFor(shown) {
  if (shown === "code")
    return `Un code à 4 chiffres a été envoyé à ${address()}. Il peut mettre une minute à arriver (pensez aux indésirables).`;
  if (shown === "password") return `Mot de passe du compte ${address()}.`;
  if (usePassword) return "Saisissez l'adresse e-mail de votre compte Quorvel, puis votre mot de passe.";
  return "Saisissez l'adresse e-mail de votre compte Quorvel.";
}

function show(next) {
  step = next;
  // A password is kept only on its own step: typed for one address, it must not wait for the next one.
  if (next !== "password") FIELDS.password.value = "";
  for (const [name, form] of Object.entries(FORMS)) setVisible(form, name === next);
  $("error").textContent = "";
  $("lead").textContent = leadFor(next);
  $("send").textContent = usePassword ? "Continuer" : "Recevoir un code";
  const visible = {
    "to-password": next === "email" && !usePassword,
    "to-code": usePassword && next !== "code",
    resend: next === "code",
    back: next !== "email",
  };
  for (const id of LINKS) setVisible($(id), visible[id]);
  setTimeout(() => FIELDS[next].focus(), 0);
}

function fail(error) {
  const text = typeof error === "string" ? error : error && error.message;
  $("error").textContent = text || "La connexion a échoué. Réessayez.";
}

async function busy(button, label, work) {
  if (running) return;
  running = true;
  const text = button.textContent;
  button.disabled = true;
  button.textContent = label;
  $("error").textContent = "";
  try {
    await work();
  } catch (error) {
    fail(error);
  } finally {
    running = false;
    button.disabled = false;
    button.textContent = text;
  }
}

function signedIn(account) {
  FIELDS.password.value = "";
  FIELDS.code.value = "";
  $("heading").textContent = "Connecté";
  $("lead").textContent = `Quorvel Agent est connecté au compte ${account}. Cette fenêtre se ferme.`;
  for (const form of Object.values(FORMS)) setVisible(form, false);
  setVisible(document.querySelector(".links"), false);
}

// No white space, one "@" after at least one character, then a "." with a character on each side.
function plausibleAddress(text) {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

function submitEmail(event) {
  event.preventDefault();
  if (running) return;
  if (!plausibleAddress(address())) return fail("Adresse e-mail invalide.");
  if (usePassword) return show("password");
  busy($("send"), "Envoi…", async () => {
    await invoke("login_send_code", { email: address() });
    $("code").value = "";
    show("code");
  });
}

function submitCode(event) {
  if (event) event.preventDefault();
  if (running) return;
  const code = $("code").value;
  if (!/^\d{4}$/.test(code)) return fail("Le code a 4 chiffres.");
  busy($("check"), "Connexion…", async () => {
    signedIn(await invoke("login_with_code", { email: address(), code }));
  });
}

function submitPassword(event) {
  event.preventDefault();
  if (running) return;
  const password = $("password").value;
  if (password === "") return fail("Saisissez votre mot de passe.");
  busy($("login"), "Connexion…", async () => {
    signedIn(await invoke("login_with_password", { email: address(), password }));
  });
}

function typedCode() {
  const field = $("code");
  const digits = field.value.replace(/\D/g, "").slice(0, 4);
  if (field.value !== digits) field.value = digits;
  if (digits.length === 4) submitCode();
}

function resend() {
  busy($("resend"), "Envoi…", async () => {
    await invoke("login_send_code", { email: address() });
    $("error").textContent = "";
    $("lead").textContent = `Nouveau code envoyé à ${address()}.`;
  });
}

function switchMode(password) {
  if (running) return;
  usePassword = password;
  show("email");
}

FORMS.email.addEventListener("submit", submitEmail);
FORMS.code.addEventListener("submit", submitCode);
FORMS.password.addEventListener("submit", submitPassword);
$("code").addEventListener("input", typedCode);
$("resend").addEventListener("click", resend);
$("to-password").addEventListener("click", () => switchMode(true));
$("to-code").addEventListener("click", () => switchMode(false));
$("back").addEventListener("click", () => {
  if (!running) show("email");
});
$("browser").addEventListener("click", () => send("login_in_browser"));
show(step);
