// Names, titles, notes and messages come from outside: markup in them is shown
// as text and never becomes elements.
import assert from "node:assert/strict";
import { view, consultation, note } from "./views.mjs";

const EVIL = '<img src=x onerror="window.__owned=1"><b>Dupont</b>';

const SCENES = [
  view({ phase: "busy", title: EVIL }),
  view({
    phase: "failed",
    title: EVIL,
    message: EVIL,
    text: EVIL,
    revision: 3,
    reconfigure: [{ key: "k", label: EVIL }],
  }),
  view({
    phase: "failed",
    title: "Échec",
    message: EVIL,
    missed: { title: EVIL, message: "", fields: [{ key: "k", label: EVIL, text: EVIL, reconfigure: EVIL }] },
  }),
  view({
    phase: "exam",
    title: EVIL,
    message: EVIL,
    guide: { text: EVIL, hint: EVIL, action: EVIL, dismiss: EVIL, tall: true },
  }),
  view({ modeLabel: EVIL, actingFor: EVIL, dossier: { label: EVIL, items: 1, expanded: true } }),
  view({
    phase: "recording",
    title: "Écoute",
    liveText: EVIL,
    consultation: consultation({
      label: EVIL,
      notes: [
        note("a", { text: EVIL, display: EVIL }),
        note("b", { kind: "file", name: EVIL, status: "processed", text: EVIL, display: EVIL }),
      ],
      pending: [
        {
          id: "p",
          kind: "info",
          title: EVIL,
          text: EVIL,
          loading: false,
          closable: true,
          action: { label: EVIL, command: "x" },
          createdAt: "",
        },
      ],
      addedOpen: true,
    }),
  }),
  view({
    menu: {
      title: EVIL,
      entries: [
        { kind: "header", id: null, label: EVIL, sub: null, checked: false, enabled: true },
        { kind: "item", id: "m", label: EVIL, sub: EVIL, checked: true, enabled: true },
      ],
    },
  }),
  view({
    history: {
      items: [{ id: "r", name: EVIL, createdAt: "2026-03-10T08:00:00Z", status: EVIL, current: false, search: "" }],
      retentionHours: 72,
    },
  }),
  view({ pageAudio: { state: "message", message: EVIL, reports: [] } }),
  view({
    pageAudio: {
      state: "found",
      message: null,
      reports: [
        {
          reportId: "r",
          title: EVIL,
          createdAt: "2026-03-10T08:00:00Z",
          audios: [{ audioId: "a", createdAt: "2026-03-10T08:00:00Z", durationMs: 1, url: "u" }],
        },
      ],
    },
  }),
];

export const tests = [
  {
    name: "markup from outside shows as text in every part of the widget",
    async run({ open }) {
      const p = await open({ view: SCENES[0] });
      for (const v of SCENES) {
        await p.view(v);
        // The text may land a frame after the view on a loaded machine: wait for it, then judge.
        await p.page
          .waitForFunction(
            () =>
              document.body.innerText.includes("<b>Dupont</b>") ||
              document.querySelector("#text:not(.hidden)")?.value.includes("<b>"),
            null,
            { timeout: 5000 },
          )
          .catch(() => {});
        const found = await p.page.evaluate(() => ({
          elements: document.querySelectorAll("body img:not(#logo img), body b").length,
          text:
            document.body.innerText.includes("<b>Dupont</b>") ||
            document.querySelector("#text:not(.hidden)")?.value.includes("<b>"),
        }));
        assert.deepEqual(found, { elements: 0, text: true }, v.phase);
      }
      await p.page.click('.note[data-id="b"]').catch(() => {});
      assert.equal(await p.page.evaluate(() => window.__owned), undefined);
    },
  },
  {
    name: "the live bubble shows markup as text",
    async run({ open }) {
      const p = await open({ file: "live.html" });
      await p.emit("live_text", { text: EVIL, formatting: false });
      assert.equal(await p.page.textContent("#text"), EVIL);
      assert.equal(await p.page.locator("#bubble img, #bubble b").count(), 0);
    },
  },
];
