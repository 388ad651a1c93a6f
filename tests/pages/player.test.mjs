// The page-audio player on real recordings: an .m4a spoken by espeak-ng and
// encoded by ffmpeg, a WAV, and a segment that cannot be read.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { scratchDir } from "./harness.mjs";
import { view } from "./views.mjs";

function makeSegments() {
  const dir = scratchDir("quorvel-audio-");
  const spoken = join(dir, "spoken.wav");
  execFileSync("espeak-ng", ["-v", "fr", "-w", spoken, "Patiente de soixante-sept ans, tension normale."]);
  execFileSync("ffmpeg", [
    "-loglevel",
    "error",
    "-y",
    "-i",
    spoken,
    "-ar",
    "44100",
    "-c:a",
    "aac",
    join(dir, "dictee.m4a"),
  ]);
  // One second at 16 kHz whose first samples are the extremes of 16 bits.
  const n = 16000;
  const wav = Buffer.alloc(44 + 2 * n);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + 2 * n, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(16000, 24);
  wav.writeUInt32LE(32000, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) wav.writeInt16LE(Math.round(8000 * Math.sin(i / 8)), 44 + 2 * i);
  wav.writeInt16LE(-32768, 44);
  wav.writeInt16LE(32767, 46);
  writeFileSync(join(dir, "tone.wav"), wav);
  writeFileSync(join(dir, "broken.m4a"), Buffer.from("ceci n'est pas un son"));
  return {
    "seg/dictee.m4a": join(dir, "dictee.m4a"),
    "seg/tone.wav": join(dir, "tone.wav"),
    "seg/broken.m4a": join(dir, "broken.m4a"),
  };
}

const audioOf = (urls, title = "IRM du genou droit") =>
  view({
    examButton: true,
    pageAudio: {
      state: "found",
      message: null,
      reports: [
        {
          reportId: "r",
          title,
          createdAt: "2026-03-10T08:10:00Z",
          audios: urls.map((url, i) => ({
            audioId: `a${i}`,
            createdAt: `2026-03-10T08:1${i}:00Z`,
            durationMs: 1000,
            url,
          })),
        },
      ],
    },
  });

// The fake core fetches a segment's bytes as the real one reads them from the store.
async function openPlayer(open, v) {
  const p = await open({ view: view({ examButton: true }), files: makeSegments() });
  await p.page.evaluate(() => {
    window.__fetched = [];
    window.__urls = 0;
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      window.__urls++;
      window.__joined = blob;
      return create(blob);
    };
    window.__replies.page_audio_segment = async ({ url }) => {
      window.__fetched.push(url);
      const response = await fetch(`/seg/${url}`);
      if (!response.ok) throw "segment inconnu";
      return response.arrayBuffer();
    };
  });
  await p.view(v);
  return p;
}

const ready = (p) => p.page.waitForFunction(() => !document.getElementById("aplay")?.disabled);
const status = (p) => p.page.textContent("#aseg");

// A found view of several reports: [title, [url, …]] each, made five minutes apart from 08:10 UTC.
const reportsOf = (reports) =>
  view({
    examButton: true,
    pageAudio: {
      state: "found",
      message: null,
      reports: reports.map(([title, urls], r) => ({
        reportId: `r${r}`,
        title,
        createdAt: `2026-03-10T08:${10 + 5 * r}:00Z`,
        audios: urls.map((url, i) => ({
          audioId: `a${r}${i}`,
          createdAt: `2026-03-10T08:${12 + 5 * r + i}:00Z`,
          durationMs: 1000,
          url,
        })),
      })),
    },
  });

export const tests = [
  {
    name: "real .m4a and WAV segments join into one 16-bit WAV; unreadable ones are named",
    async run({ open }) {
      const p = await openPlayer(open, audioOf(["dictee.m4a", "broken.m4a", "tone.wav", "missing.m4a"]));
      await ready(p);
      assert.equal(await status(p), "4 segments à la suite · 2 illisibles");
      assert.equal(await p.page.textContent("#areport"), "IRM du genou droit · 10.03 09:10");
      const joined = await p.page.evaluate(async () => {
        const bytes = new DataView(await window.__joined.arrayBuffer());
        const ascii = (o) => String.fromCharCode(...[0, 1, 2, 3].map((i) => bytes.getUint8(o + i)));
        return {
          riff: ascii(0),
          wave: ascii(8),
          rate: bytes.getUint32(24, true),
          bits: bytes.getUint16(34, true),
          dataBytes: bytes.getUint32(40, true),
          size: bytes.byteLength,
          type: window.__joined.type,
        };
      });
      assert.equal(joined.riff, "RIFF");
      assert.equal(joined.wave, "WAVE");
      assert.equal(joined.rate, 16000);
      assert.equal(joined.bits, 16);
      assert.equal(joined.type, "audio/wav");
      assert.equal(joined.size, 44 + joined.dataBytes);
      const seconds = joined.dataBytes / 32000;
      assert.ok(seconds > 3 && seconds < 5, `joined length ${seconds} s`);
      await p.page.waitForFunction(() => document.getElementById("atime").textContent.endsWith(" / 0:03"));
    },
  },
  {
    name: "a sample of exactly −1 becomes −32767 and the top stays within 16 bits",
    async run({ open }) {
      const p = await openPlayer(open, audioOf(["tone.wav"]));
      await ready(p);
      const first = await p.page.evaluate(async () => {
        const bytes = new DataView(await window.__joined.arrayBuffer());
        return [bytes.getInt16(44, true), bytes.getInt16(46, true)];
      });
      assert.equal(first[0], -32767);
      assert.ok(first[1] >= 32766, `${first[1]}`);
      assert.match(await status(p), /^Dictée · 10\.03 09:10$/);
    },
  },
  {
    name: "it plays, seeks and skips within its bounds in the real web view",
    async run({ open }) {
      const p = await openPlayer(open, audioOf(["dictee.m4a", "tone.wav"]));
      await ready(p);
      await p.page.click("#aplay");
      await p.page.waitForFunction(() => document.getElementById("player").currentTime > 0.2);
      assert.equal(await p.page.getAttribute("#aplay svg path", "d"), "M3.5 2.5h3v11h-3zM9.5 2.5h3v11h-3z");
      await p.page.click("#aplay");
      await p.page.$eval("#aseek", (seek) => {
        seek.value = "2";
        seek.dispatchEvent(new Event("input"));
      });
      assert.equal(await p.page.$eval("#player", (a) => a.currentTime), 2);
      await p.page.click('#acontrols button:has-text("−5 s")');
      assert.equal(await p.page.$eval("#player", (a) => a.currentTime), 0);
      await p.page.click('#acontrols button:has-text("+5 s")');
      const [now, length] = await p.page.$eval("#player", (a) => [a.currentTime, a.duration]);
      assert.ok(Math.abs(now - length) < 0.01, `${now} at the end of ${length}`);
      assert.equal(await p.page.getAttribute("#aplay svg path", "d"), "M4 2.5v11l9-5.5z");
    },
  },
  {
    name: "the report line counts the reports that hold segments, and the status line the segments and the unreadable",
    async run({ open }) {
      const CASES = [
        [
          [
            ["Genou", ["tone.wav"]],
            ["Sans audio", []],
            ["Épaule", ["broken.m4a", "tone.wav"]],
          ],
          "2 rapports · depuis le 10.03 09:10",
          "3 segments à la suite · 1 illisible",
        ],
        [[[null, ["tone.wav"]]], "Rapport · 10.03 09:10", "Dictée · 10.03 09:12"],
        [[["", ["tone.wav", "tone.wav"]]], "Rapport · 10.03 09:10", "2 segments à la suite"],
        [
          [
            ["Sans audio", []],
            ["Genou", ["tone.wav"]],
          ],
          "Genou · 10.03 09:15",
          "Dictée · 10.03 09:17",
        ],
      ];
      const p = await openPlayer(open, view({ examButton: true }));
      for (const [reports, line, segments] of CASES) {
        await p.view(view({ examButton: true }));
        await p.view(reportsOf(reports));
        await ready(p);
        assert.equal(await p.page.textContent("#areport"), line, line);
        assert.equal(await status(p), segments, line);
      }
    },
  },
  {
    name: "no readable segment, or a recording the player cannot play, asks to close and open the panel again",
    async run({ open }) {
      const UNPLAYABLE = "Lecture impossible : fermez puis cliquez de nouveau sur « Audio »";
      const p = await openPlayer(open, audioOf(["broken.m4a", "missing.m4a"]));
      await p.page.waitForFunction((text) => document.getElementById("aseg").textContent === text, UNPLAYABLE);
      const disabled = () => p.page.$$eval("#acontrols button, #aseek", (controls) => controls.map((c) => c.disabled));
      assert.deepEqual(await disabled(), [true, true, true, true]);
      await p.view(audioOf(["tone.wav"]));
      await ready(p);
      await p.page.$eval("#player", (player) => (player.src = "data:audio/wav;base64,AAAA"));
      await p.page.waitForFunction((text) => document.getElementById("aseg").textContent === text, UNPLAYABLE);
    },
  },
  {
    name: "a search under way and the core's message replace the player, and the height follows every view",
    async run({ open }) {
      const audio = (state, message, panelHeight) =>
        view({ examButton: true, panelHeight, pageAudio: { state, message, reports: [] } });
      const p = await open({ view: audio("loading", null, 94) });
      assert.equal(await p.page.textContent(".amsg"), "Recherche des audios de cette page…");
      assert.equal(await p.page.locator(".amsg .spinner").count(), 1);
      const message = "Aucun audio n'est lié à cette page.";
      await p.view(audio("message", message, 94));
      assert.equal(await p.page.textContent(".amsg"), message);
      assert.equal(await p.page.locator(".amsg .spinner").count(), 0);
      await p.view(audio("message", message, 120));
      assert.equal((await p.box("#apanel")).height, 120);
    },
  },
  {
    name: "while dragged the thumb stays under the pointer; once released it follows the playback again",
    async run({ open }) {
      const p = await openPlayer(open, audioOf(["dictee.m4a", "tone.wav"]));
      await ready(p);
      await p.page.click("#aplay");
      const box = await p.box("#aseek");
      const y = box.y + box.height / 2;
      // Early in the recording, so that the playback runs on long after the release.
      await p.page.mouse.move(box.x + box.width * 0.05, y);
      await p.page.mouse.down();
      await p.page.mouse.move(box.x + box.width * 0.1, y, { steps: 4 });
      const held = await p.page.$eval("#aseek", (seek) => seek.value);
      const timeOf = () => p.page.textContent("#atime");
      const before = await timeOf();
      await p.page.waitForFunction((shown) => document.getElementById("atime").textContent !== shown, before);
      assert.equal(await p.page.$eval("#aseek", (seek) => seek.value), held, "the thumb is pulled from the pointer");
      await p.page.mouse.up();
      const released = await p.page.$eval("#player", (a) => a.currentTime);
      await p.page.waitForFunction((from) => document.getElementById("player").currentTime > from + 0.3, released);
      await p.page.waitForFunction(() => {
        const gap = Number(document.getElementById("aseek").value) - document.getElementById("player").currentTime;
        return Math.abs(gap) < 0.3;
      });
    },
  },
  {
    name: "a double click on play plays, and one on pause pauses: the second click does not undo the first",
    async run({ open }) {
      const p = await openPlayer(open, audioOf(["dictee.m4a", "tone.wav"]));
      await ready(p);
      await p.page.dblclick("#aplay");
      await p.page.waitForFunction(() => document.getElementById("player").currentTime > 0.2);
      assert.equal(await p.page.$eval("#player", (a) => a.paused), false);
      await p.page.dblclick("#aplay");
      assert.equal(await p.page.$eval("#player", (a) => a.paused), true);
    },
  },
  {
    name: "the pedal held before the recording is ready starts it; its release pauses",
    async run({ open }) {
      const p = await open({ view: view({ examButton: true }), files: makeSegments() });
      await p.page.evaluate(() => {
        window.__replies.page_audio_segment = async ({ url }) => (await fetch(`/seg/${url}`)).arrayBuffer();
      });
      await p.emit("pedal", true);
      await p.view(audioOf(["tone.wav"]));
      await p.page.waitForFunction(() => !document.getElementById("player").paused);
      await p.emit("pedal", false);
      assert.equal(await p.page.$eval("#player", (a) => a.paused), true);
      await p.emit("pedal", true);
      assert.equal(await p.page.$eval("#player", (a) => a.paused), false);
    },
  },
  {
    name: "the same content keeps playing without a new fetch; closing mid-fetch builds nothing",
    async run({ open }) {
      const p = await openPlayer(open, audioOf(["tone.wav", "dictee.m4a"]));
      await ready(p);
      await p.page.click("#aplay");
      await p.page.waitForFunction(() => document.getElementById("player").currentTime > 0.1);
      const player = await p.page.evaluateHandle(() => document.getElementById("player"));
      await p.view(audioOf(["tone.wav", "dictee.m4a"]));
      assert.equal(await player.evaluate((a) => a.isConnected && !a.paused), true);
      assert.equal((await p.page.evaluate(() => window.__fetched)).length, 2);
      await p.page.evaluate(() => {
        window.__hold = [];
        window.__replies.page_audio_segment = () => new Promise((resolve) => window.__hold.push(resolve));
      });
      await p.view(audioOf(["dictee.m4a"], "Autre rapport"));
      assert.equal(await player.evaluate((a) => a.paused), true, "the old recording stops");
      await p.view(view({ examButton: true }));
      await p.page.evaluate(() => window.__hold.forEach((resolve) => resolve(new ArrayBuffer(8))));
      await p.tick(10);
      assert.equal(await p.page.evaluate(() => window.__urls), 1);
      assert.ok(await p.page.isHidden("#apanel"));
    },
  },
  {
    name: "the same content coming back after a search builds one recording, by its own join",
    async run({ open }) {
      const p = await openPlayer(open, view({ examButton: true }));
      await p.page.evaluate(() => {
        window.__hold = [];
        window.__replies.page_audio_segment = ({ url }) =>
          new Promise((resolve) =>
            window.__hold.push(() => fetch(`/seg/${url}`).then((r) => resolve(r.arrayBuffer()))),
          );
      });
      const found = audioOf(["tone.wav"]);
      await p.view(found);
      await p.view(view({ examButton: true, pageAudio: { state: "loading", message: null, reports: [] } }));
      await p.view(found);
      await p.page.waitForFunction(() => window.__hold.length === 2);
      await p.page.evaluate(() => window.__hold[1]());
      await ready(p);
      const source = await p.page.$eval("#player", (a) => a.src);
      await p.page.evaluate(() => window.__hold[0]());
      await p.page.waitForTimeout(300);
      assert.equal(await p.page.evaluate(() => window.__urls), 1, "the first join built nothing");
      assert.equal(await p.page.$eval("#player", (a) => a.src), source);
    },
  },
];
