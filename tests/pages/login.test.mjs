// The sign-in window: e-mail, then an e-mailed code or the password; the core's texts shown as they come.
import assert from "node:assert/strict";

const SIZE = { width: 420, height: 470 };
const EMAIL = "anne-sophie.villardiere@cabinet-du-lac.ch";

const open = (opener) => opener({ file: "login.html", size: SIZE, clock: false });

const shown = (p) =>
  p.page.evaluate(() => {
    const ids = ["email-step", "code-step", "password-step", "to-password", "to-code", "resend", "back", "browser"];
    return ids.filter((id) => document.getElementById(id).getClientRects().length > 0);
  });

const text = (p, id) => p.page.evaluate((i) => document.getElementById(i).textContent, id);

// Every visible element lies inside the window, and no text is cut or spills past its own box.
const layoutFaults = (p) =>
  p.page.evaluate(() => {
    const faults = [];
    const page = document.scrollingElement;
    if (page.scrollHeight > innerHeight || page.scrollWidth > innerWidth) faults.push("the page scrolls");
    const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    for (const node of document.querySelectorAll("main *")) {
      if (node.getClientRects().length === 0) continue;
      const r = node.getBoundingClientRect();
      const outside = r.left < view.left || r.top < view.top || r.right > view.right || r.bottom > view.bottom;
      const cut = node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).overflow !== "visible";
      const spills = node.scrollHeight > node.clientHeight + 1;
      if (outside || cut || spills) faults.push(node.id || node.tagName);
    }
    return faults;
  });

// The dark columns of a field as drawn, as [from the left edge, from the right edge], in CSS pixels.
async function inkMargins(p, selector) {
  const box = await p.box(selector);
  const png = (await p.page.locator(selector).screenshot()).toString("base64");
  return p.page.evaluate(
    async ([data, width]) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = Object.assign(document.createElement("canvas"), { width: image.width, height: image.height });
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const { data: pixels } = context.getImageData(0, 0, image.width, image.height);
      // Only the middle rows: the border's corners would count as ink.
      let left = Infinity;
      let right = -Infinity;
      for (let y = Math.floor(image.height * 0.3); y < image.height * 0.7; y++)
        for (let x = 4; x < image.width - 4; x++) {
          const i = 4 * (y * image.width + x);
          if (pixels[i] + pixels[i + 1] + pixels[i + 2] < 300) {
            left = Math.min(left, x);
            right = Math.max(right, x);
          }
        }
      const scale = image.width / width;
      return [left / scale, (image.width - 1 - right) / scale];
    },
    [png, box.width],
  );
}

export const tests = [
  {
    name: "the digits of the code sit in the middle of their field",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.page.fill("#email", EMAIL);
      await p.page.click("#send");
      await p.page.waitForSelector("#code:visible");
      await p.page.fill("#code", "888");
      await p.page.evaluate(() => document.activeElement.blur());
      const [left, right] = await inkMargins(p, "#code");
      assert.ok(Math.abs(left - right) <= 2, `${left} px on the left, ${right} px on the right`);
    },
  },
  {
    name: "the password sign-in sends the trimmed address and the password as typed, then says who is signed in",
    async run({ open: opener }) {
      const p = await open(opener);
      assert.deepEqual(await shown(p), ["email-step", "to-password", "browser"]);
      await p.page.click("#to-password");
      await p.page.fill("#email", `  ${EMAIL} `);
      await p.page.click("#send");
      assert.deepEqual(await shown(p), ["password-step", "to-code", "back", "browser"]);
      assert.deepEqual(await p.commands(), []);
      await p.reply("login_with_password", EMAIL);
      await p.page.fill("#password", " mot de passe ");
      await p.page.press("#password", "Enter");
      await p.page.waitForFunction(() => document.getElementById("heading").textContent === "Connecté");
      assert.deepEqual(await p.calls("login_with_password"), [
        { command: "login_with_password", args: { email: EMAIL, password: " mot de passe " } },
      ]);
      assert.deepEqual(await shown(p), []);
      assert.match(await text(p, "lead"), new RegExp(`connecté au compte ${EMAIL}\\.`));
    },
  },
  {
    name: "the e-mailed code: one request, then four digits submit by themselves exactly once",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.page.fill("#email", EMAIL);
      await p.page.click("#send");
      await p.page.waitForFunction(() => !document.getElementById("code-step").classList.contains("hidden"));
      assert.deepEqual(await p.calls("login_send_code"), [{ command: "login_send_code", args: { email: EMAIL } }]);
      assert.ok((await text(p, "lead")).includes(EMAIL));
      await p.defer("login_with_code");
      await p.page.type("#code", "12a3 45");
      assert.equal(await p.page.inputValue("#code"), "1234");
      await p.page.waitForFunction(() => document.getElementById("check").disabled);
      await p.settle("login_with_code", EMAIL);
      await p.page.waitForFunction(() => document.getElementById("heading").textContent === "Connecté");
      assert.deepEqual(await p.calls("login_with_code"), [
        { command: "login_with_code", args: { email: EMAIL, code: "1234" } },
      ]);
    },
  },
  {
    name: "a refusal shows the core's text as text and gives the button back",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.page.click("#to-password");
      await p.page.fill("#email", EMAIL);
      await p.page.click("#send");
      await p.defer("login_with_password");
      await p.page.fill("#password", "faux");
      await p.page.click("#login");
      assert.deepEqual(
        await p.page.evaluate(() => [
          document.getElementById("login").disabled,
          document.getElementById("login").textContent,
        ]),
        [true, "Connexion…"],
      );
      const refusal = "<b>E-mail</b> ou mot de passe incorrect.";
      await p.fail("login_with_password", refusal);
      await p.page.waitForFunction(() => !document.getElementById("login").disabled);
      assert.equal(await text(p, "error"), refusal);
      assert.equal(await p.page.locator("#error b").count(), 0);
      assert.equal(await text(p, "login"), "Se connecter");
      assert.equal(await text(p, "heading"), "Connexion à Quorvel");
    },
  },
  {
    name: "an implausible address or an empty code step sends nothing",
    async run({ open: opener }) {
      const p = await open(opener);
      for (const address of ["", "dupont", "a@b", "a b@c.example", "@cabinet.example"]) {
        await p.page.fill("#email", address);
        await p.page.click("#send");
        assert.equal(await text(p, "error"), "Adresse e-mail invalide.", address);
      }
      await p.page.click("#to-password");
      await p.page.fill("#email", EMAIL);
      await p.page.click("#send");
      await p.page.click("#login");
      assert.equal(await text(p, "error"), "Saisissez votre mot de passe.");
      assert.deepEqual(await p.commands(), []);
    },
  },
  {
    name: "the other method goes to the browser; going back returns to the address with its lead",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.page.click("#browser");
      assert.deepEqual(await p.commands(), ["login_in_browser"]);
      await p.page.click("#to-password");
      await p.page.fill("#email", EMAIL);
      await p.page.click("#send");
      await p.page.click("#back");
      assert.deepEqual(await shown(p), ["email-step", "to-code", "browser"]);
      assert.equal(await p.page.evaluate(() => document.activeElement.id), "email");
    },
  },
  {
    name: "every step fits the window with a long address and a long refusal",
    async run({ open: opener }) {
      // A long address takes the code step's lead to four lines, one of 80 characters to five; one without a hyphen
      // or a dot to break at is wider than the window.
      for (const address of [
        EMAIL,
        "anne-sophie.villardiere-de-montmollin@cabinet-medical-du-lac.ch",
        "annesophievillardieredemontmollin@cabinetmedicaldulacleman.ch",
        "dr.maximilien.wolfgang.montmorency-dumoulin@cabinet-medical-montmartre-paris.com",
      ]) {
        const p = await open(opener);
        assert.deepEqual(await layoutFaults(p), [], address);
        await p.page.fill("#email", address);
        await p.reply("login_send_code", null);
        await p.page.click("#send");
        await p.page.waitForFunction(() => !document.getElementById("code-step").classList.contains("hidden"));
        await p.defer("login_with_code");
        await p.page.fill("#code", "0000");
        await p.fail(
          "login_with_code",
          "Trop d'essais. Réessayez dans quelques minutes, ou connectez-vous avec un code reçu par e-mail.",
        );
        await p.page.waitForFunction(() => document.getElementById("error").textContent !== "");
        assert.deepEqual(await layoutFaults(p), [], address);
        await p.page.click("#back");
        await p.page.click("#to-password");
        await p.page.fill("#email", address);
        await p.page.click("#send");
        assert.deepEqual(await layoutFaults(p), [], address);
      }
    },
  },
  {
    name: "while a command runs, a retyped code, a second submit or a link starts nothing and switches nothing",
    async run({ open: opener }) {
      const p = await open(opener);
      await p.page.fill("#email", EMAIL);
      await p.defer("login_send_code");
      await p.page.click("#send");
      await p.page.click("#to-password");
      await p.page.press("#email", "Enter");
      assert.deepEqual(await p.commands(), ["login_send_code"]);
      await p.settle("login_send_code");
      await p.page.waitForFunction(() => !document.getElementById("code-step").classList.contains("hidden"));
      await p.defer("login_with_code");
      await p.page.type("#code", "1234");
      await p.page.press("#code", "Backspace");
      await p.page.type("#code", "4");
      await p.page.press("#code", "Enter");
      await p.page.click("#resend");
      await p.page.click("#back");
      assert.deepEqual(await shown(p), ["code-step", "resend", "back", "browser"]);
      assert.deepEqual(await p.commands(), ["login_send_code", "login_with_code"]);
      await p.fail("login_with_code", "Code incorrect ou expiré.");
      await p.page.waitForFunction(() => !document.getElementById("check").disabled);
      await p.page.click("#back");
      assert.deepEqual(await shown(p), ["email-step", "to-password", "browser"]);
    },
  },
];

tests.push({
  name: "a password typed for one address is gone once the doctor leaves its step or is signed in",
  async run({ open: opener }) {
    const p = await open(opener);
    const toPassword = async (address) => {
      await p.page.fill("#email", address);
      await p.page.click("#send");
      await p.page.waitForSelector("#password:visible");
    };
    await p.page.click("#to-password");
    for (const leave of ["#back", "#to-code"]) {
      await toPassword(EMAIL);
      await p.page.fill("#password", "secret du Dr Villardière");
      await p.page.click(leave);
      if (leave === "#to-code") await p.page.click("#to-password");
      await toPassword("remplacant@cabinet-du-lac.ch");
      assert.equal(await p.page.inputValue("#password"), "", leave);
      await p.page.click("#back");
    }
    await toPassword(EMAIL);
    await p.reply("login_with_password", EMAIL);
    await p.page.fill("#password", "secret");
    await p.page.press("#password", "Enter");
    await p.page.waitForFunction(() => document.getElementById("heading").textContent === "Connecté");
    assert.equal(await p.page.inputValue("#password"), "");
  },
});
