#!/usr/bin/env node
// Gathers the figures of one scripts/bench run into one table: each figure beside the floor measured in the same
// run where it has one, its bound, and whether it is within it. Reads the Google Benchmark JSON files
// (--benchmark_out) and the text lines of the shell and page benchmarks from the run's folder.
//   scripts/bench-table.mjs RESULTS_DIR [--markdown]
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const [dir, format] = process.argv.slice(2);
if (!dir) {
  console.error("usage: bench-table.mjs RESULTS_DIR [--markdown]");
  process.exit(2);
}

// Every benchmark run of every program, by its name; errors and skips are kept, so that they show as such. A
// benchmark run several times is known by the median of its runs, under its name without those settings.
const runs = new Map();
for (const file of readdirSync(dir).filter((name) => name.endsWith(".json"))) {
  let parsed;
  try {
    parsed = JSON.parse(readFileSync(join(dir, file), "utf8"));
  } catch {
    continue; // A program that stopped half-way leaves no readable file: its figures show as not run.
  }
  for (const run of parsed.benchmarks ?? []) {
    if (run.run_type !== "aggregate") runs.set(run.name, run);
    else if (run.aggregate_name === "median") runs.set(run.run_name.replace(/\/(min_time|repeats):[^/]*/g, ""), run);
  }
}
const text = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name), "utf8") : "");

const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
class Missing extends Error {}
function run(name) {
  const found = runs.get(name);
  if (!found) throw new Missing(`${name}: not run`);
  if (found.error_occurred || found.skipped)
    throw new Missing(`error: ${(found.error_message ?? "skipped").split("\n")[0].slice(0, 60)}`);
  return found;
}
const ms = (name) => run(name).real_time * toMs[run(name).time_unit];
const counter = (name, key) => {
  const value = run(name)[key];
  if (typeof value !== "number") throw new Missing(`${name}: no ${key}`);
  return value;
};
// The line of a text benchmark that starts with `label`, matched by `pattern`; its groups as numbers.
function line(file, label, pattern) {
  const found = text(file)
    .split("\n")
    .find((each) => each.trimStart().startsWith(label));
  const groups = found?.match(pattern);
  if (!groups) throw new Missing(`${file}: no "${label}" line`);
  return groups.slice(1).map(Number);
}
const shell = (label) => line("shell_bench.txt", label, /\s{2,}(-?[\d.]+) .*?floor\s+(\S+)\s+bound\s+([\d.]+)/);
const page = (label) =>
  line("pages.txt", label, /median ([\d.]+) ms, p95 ([\d.]+) ms, max ([\d.]+) ms|heap ([\d.]+) MB → ([\d.]+) MB/);

// The largest value among the runs whose names match, with the name of the run that gave it.
function worst(pattern, value) {
  const names = [...runs.keys()].filter((name) => pattern.test(name));
  if (names.length === 0) throw new Missing(`${pattern}: not run`);
  return names.map((name) => ({ name, value: value(name) })).reduce((a, b) => (b.value > a.value ? b : a));
}

const fixed = (digits) => (value) => value.toFixed(digits);
const ratio = (value) => `×${value.toFixed(2)}`;

// What each figure is, where it comes from and its bound. `measure` returns { value, floor?, bound, note? };
// `show` formats value, floor and bound alike.
const figures = [
  ["The agent's window (real binary on a virtual desktop)"],
  {
    name: "First widget frame, median of the rounds' ratios to the bare program",
    unit: "",
    show: ratio,
    bound: "1.3× the bare program",
    measure: () => ({ value: shell("first widget frame, round ratio")[0], bound: 1.3 }),
  },
  {
    name: "First widget frame, median of the rounds",
    unit: "ms",
    show: fixed(0),
    bound: "1.3× the bare program's median",
    measure: () => {
      const [value, floor] = shell("first widget frame, medians");
      return { value, floor, bound: 1.3 * floor };
    },
  },
  {
    name: "Idle memory, PSS of every process",
    unit: "MB",
    show: fixed(0),
    bound: "1.2× the bare program",
    measure: () => {
      const [value, floor] = shell("idle memory");
      return { value, floor, bound: 1.2 * floor };
    },
  },
  {
    name: "Idle CPU",
    unit: "% core",
    show: fixed(2),
    measure: () => ({ value: shell("idle CPU")[0], bound: 0.3 }),
  },
  {
    name: "D-Bus calls while 10 views arrive",
    unit: "calls",
    show: fixed(0),
    measure: () => ({ value: shell("D-Bus calls")[0], bound: 0 }),
  },

  ["The main road (real binary, stand-in answering at once)"],
  {
    name: "Key press to microphone open, median of 15 takes",
    unit: "ms",
    show: fixed(1),
    measure: () => ({
      value: counter("BM_KeyPressToMicrophoneOpen/iterations:15/manual_time", "median_ms"),
      bound: 50,
    }),
  },
  {
    name: "Stop key to text in the editor, median of 15 takes",
    unit: "ms",
    show: fixed(1),
    measure: () => ({ value: counter("BM_StopKeyToTextInEditor/iterations:15/manual_time", "median_ms"), bound: 150 }),
  },
  {
    name: "A minute of live chunks in a take's tenth minute, against its first",
    unit: "ms",
    show: fixed(1),
    bound: "the same (at most 1.2× the first)",
    measure: () => {
      const first = ms("BM_ChunkCallbackMinute/1/iterations:5/real_time");
      return { value: ms("BM_ChunkCallbackMinute/10/iterations:5/real_time"), floor: first, bound: 1.2 * first };
    },
  },
  {
    name: "First samples after the start call, mean of 20",
    unit: "ms",
    show: fixed(1),
    bound: "30 ms (floor: bare RtAudio open)",
    measure: () => ({
      value: ms("TakeStartToFirstSamples/iterations:20/manual_time"),
      floor: ms("BareRtAudioOpenToFirstSamples/iterations:20/manual_time"),
      bound: 30,
    }),
  },
  {
    name: "A paste shows in mousepad, mean of 20",
    unit: "ms",
    show: fixed(1),
    bound: "50 ms (floor: xclip with xdotool)",
    measure: () => ({
      value: ms("BM_PasteShowsInEditor/iterations:20/manual_time"),
      floor: ms("BM_XclipThenXdotoolShowsInEditor/iterations:20/manual_time"),
      bound: 50,
    }),
  },
  {
    name: "A verified paste into mousepad through the accessibility reader, mean of 20",
    unit: "ms",
    show: fixed(1),
    bound: "10 ms over the floor (floor: the same paste read in process)",
    measure: () => {
      const floor = ms("BM_VerifiedPasteInProcess/iterations:20");
      return { value: ms("BM_VerifiedPasteThroughReader/iterations:20"), floor, bound: floor + 10 };
    },
  },
  {
    name: "A new accessibility reader, up to the editor's focused field, mean of 20",
    unit: "ms",
    show: fixed(1),
    bound: "50 ms",
    measure: () => ({ value: ms("BM_NewReaderUpToFirstField/iterations:20"), bound: 50 }),
  },
  {
    name: "Allocations of the device callback, per 10 ms delivery",
    unit: "",
    show: fixed(3),
    bound: "converts and appends only: < 0.1",
    measure: () => ({ value: counter("DeviceCallbackOneDelivery", "allocations_per_delivery"), bound: 0.1 }),
  },
  {
    name: "Device polling while nothing is plugged in, one pass every 2 s",
    unit: "% core",
    show: fixed(3),
    bound: "no visible idle CPU: 0.3 % core",
    measure: () => ({ value: (100 * ms("BM_MicrophoneScanPass")) / 2000, bound: 0.3 }),
  },

  ["Reports, the vault and the consultation"],
  {
    name: "Rendering a 20 KB report, slowest rendering and shape",
    unit: "ms",
    show: fixed(3),
    measure: () => {
      const slowest = worst(/^render<.*>\/20000$/, ms);
      return { value: slowest.value, bound: 2, note: slowest.name };
    },
  },
  {
    name: "Ten times the input, highest cost ratio",
    unit: "",
    show: ratio,
    measure: () => {
      const steepest = worst(/^render<.*>\/200000$/, (name) => ms(name) / ms(name.replace(/200000$/, "20000")));
      return { value: steepest.value, bound: 15, note: steepest.name.replace(/\/200000$/, "") };
    },
  },
  {
    name: "Splitting an hour of audio: bytes allocated per byte of the take",
    unit: "",
    show: (value) => value.toExponential(1),
    bound: "copies nothing: < 0.01",
    measure: () => {
      const name = "SplitAnHourIntoParts";
      return { value: counter(name, "bytes_allocated") / counter(name, "take_bytes"), bound: 0.01 };
    },
  },
  {
    name: "Memory growth over an unstreamed hour, peak",
    unit: "MB",
    show: fixed(1),
    measure: () => ({
      value: counter("HourUnstreamedTake/iterations:1", "rss_growth_recording_peak_MB"),
      bound: 15,
    }),
  },
  {
    name: "Memory growth over a streamed hour, peak",
    unit: "MB",
    show: fixed(1),
    bound: "the unstreamed hour's + accumulator (10.2) + one segment sending (10.2)",
    measure: () => {
      const floor = counter("HourUnstreamedTake/iterations:1", "rss_growth_recording_peak_MB");
      const value = counter("HourStreamedTake/iterations:1", "rss_growth_recording_peak_MB");
      return { value, floor, bound: floor + 10.24 + 10.24 };
    },
  },
  {
    name: "Streamed hour: peak growth of its second half against its first",
    unit: "MB",
    show: fixed(1),
    bound: "does not grow with the take: first half + 2 MB",
    measure: () => {
      const name = "HourStreamedTake/iterations:1";
      const first = counter(name, "rss_growth_first_half_peak_MB");
      return { value: counter(name, "rss_growth_second_half_peak_MB"), floor: first, bound: first + 2 };
    },
  },
  {
    name: "The local job's peak against the hour's PCM (115.2 MB)",
    unit: "",
    show: ratio,
    measure: () => {
      const value = counter("HourUnstreamedTake/iterations:1", "job_peak_per_pcm");
      // Below zero, the job never went above what the process held at the stop.
      return { value: Math.max(value, 0), bound: 1.3, note: value < 0 ? "never above the stop's" : undefined };
    },
  },
  {
    name: "Keeping an hour's copy at 100× the pace of speech: memory growth",
    unit: "MB",
    show: fixed(1),
    measure: () => ({ value: counter("VaultHourOfRecording/100/iterations:1", "rss_growth_peak_MB"), bound: 15 }),
  },
  {
    name: "Keeping an hour's copy as fast as it comes, the encoder's backlog held",
    unit: "MB",
    show: fixed(1),
    bound: "none: capture never waits for the encoder",
    measure: () => ({ value: counter("VaultHourOfRecording/0/iterations:1", "rss_growth_peak_MB") }),
  },
  {
    name: "A 250 ms chunk written to the kept copy, on the capture thread",
    unit: "ms",
    show: fixed(3),
    bound: "never waits for the encoder: 1 ms",
    measure: () => ({ value: ms("VaultWriteChunk/iterations:14400"), bound: 1 }),
  },
  {
    name: "A kept copy's metadata rewritten, the file and its folder synced",
    unit: "ms",
    show: fixed(3),
    bound: "none: what a power cut must not undo",
    measure: () => ({ value: ms("VaultRewriteMetadata/iterations:200") }),
  },
  {
    name: "The widget's view, long consultation",
    unit: "ms",
    show: fixed(2),
    measure: () => ({ value: ms("WidgetViewWithLongConsultation"), bound: 2 }),
  },
  {
    name: "The widget's view, history of 300 open",
    unit: "ms",
    show: fixed(2),
    measure: () => ({ value: ms("WidgetViewWithHistoryOpen"), bound: 2 }),
  },
  {
    name: "The widget's view, one history item changed each time",
    unit: "ms",
    show: fixed(2),
    measure: () => ({ value: ms("WidgetViewWithHistoryChanging"), bound: 2 }),
  },
  {
    name: "A look of the setup checklist on the main thread, worst of kept answers, expired ones, a hung sound server",
    unit: "ms",
    show: fixed(2),
    bound: "never a stutter: 2 ms",
    measure: () => {
      const slowest = worst(/^BM_SetupChecklistLook\//, ms);
      return { value: slowest.value, bound: 2, note: slowest.name };
    },
  },
  {
    name: "A dropped 40 MiB file: bytes allocated per byte",
    unit: "",
    show: fixed(2),
    bound: "no copy: one buffer (at most 1.01)",
    measure: () => ({ value: counter("DroppedFileToUploadBody/41943040", "copies"), bound: 1.01 }),
  },

  ["The record programs"],
  {
    name: "Finding the exam template's block: time per byte, 1 MiB against 1 KiB",
    unit: "",
    show: ratio,
    bound: "linear: at most 2×",
    measure: () => ({ value: ms("FindBlock/1048576") / 1024 / ms("FindBlock/1024"), bound: 2 }),
  },
  {
    name: "Replacing the block: time per byte, 1 MiB against 1 KiB",
    unit: "",
    show: ratio,
    bound: "linear: at most 2×",
    measure: () => ({ value: ms("ReplaceBlock/1048576") / 1024 / ms("ReplaceBlock/1024"), bound: 2 }),
  },
  {
    name: "Import-button search on a 1568-pixel capture, worst capture",
    unit: "ms",
    show: fixed(1),
    measure: () => {
      const slowest = worst(/^BM_ImportButtonOnA1568Capture\//, ms);
      return { value: slowest.value, bound: 50, note: slowest.name };
    },
  },
  {
    name: "A registry plan from a long report (64 KiB of narrative)",
    unit: "ms",
    show: fixed(2),
    measure: () => ({ value: ms("LocalPlan/65536"), bound: 5 }),
  },

  {
    name: "From a piece's final text to its write request, beyond the server and the browser, worst of 200",
    unit: "ms",
    show: fixed(1),
    bound: "20 ms",
    measure: () => ({
      value: counter("BM_PieceToWriteRequest/iterations:200/manual_time", "agent_max_ms"),
      bound: 20,
    }),
  },

  ["The browser host"],
  {
    name: "Linking with a first frame waiting, mean of 30",
    unit: "ms",
    show: fixed(2),
    measure: () => ({ value: ms("LinkWithAFirstFrameWaiting/iterations:30/manual_time"), bound: 5 }),
  },
  {
    name: "Resident memory while relaying small frames",
    unit: "MB",
    show: fixed(2),
    measure: () => ({ value: (counter("RoundTripThroughTheHost", "host_rss_kib") * 1024) / 1e6, bound: 5 }),
  },
  {
    name: "A small request's round trip",
    unit: "µs",
    show: fixed(1),
    bound: "2× the socat relay",
    measure: () => {
      const floor = ms("RoundTripThroughSocat") * 1e3;
      return { value: ms("RoundTripThroughTheHost") * 1e3, floor, bound: 2 * floor };
    },
  },
  {
    name: "A 16 MiB frame relayed: bytes allocated per byte of the frame",
    unit: "",
    show: fixed(2),
    bound: "moved, not copied again: one buffer (at most 1.01)",
    measure: () => ({ value: counter("MoveASixteenMebibyteFrame", "allocated_per_frame_MiB") / 16, bound: 1.01 }),
  },

  ["The pages (Chromium)"],
  {
    name: "A view that changes only the live text, median",
    unit: "ms",
    show: fixed(2),
    measure: () => ({ value: page("live word view")[0], bound: 2 }),
  },
  {
    name: "A keystroke over 300 history items, slowest of 12",
    unit: "ms",
    show: fixed(2),
    bound: "one frame (16.7 ms)",
    measure: () => ({ value: page("history keystroke")[2], bound: 1000 / 60 }),
  },
  {
    name: "Page heap after 10,000 views, against after 1,000",
    unit: "MB",
    show: fixed(2),
    bound: "flat: at most 5 % more",
    measure: () => {
      const [, , , before, after] = page("memory");
      return { value: after, floor: before, bound: before * 1.05 };
    },
  },
];

function row(figure) {
  try {
    const { value, floor, bound, note } = figure.measure();
    const unit = figure.unit ? ` ${figure.unit}` : "";
    return {
      name: figure.name + (note ? ` (${note})` : ""),
      measured: figure.show(value) + unit,
      floor: floor === undefined ? "–" : figure.show(floor) + unit,
      bound: figure.bound ?? figure.show(bound) + unit,
      result: bound === undefined ? "–" : value <= bound + 1e-9 ? "within" : "misses",
    };
  } catch (error) {
    if (!(error instanceof Missing)) throw error;
    return { name: figure.name, measured: "–", floor: "–", bound: figure.bound ?? "–", result: error.message };
  }
}

const columns = ["Figure", "Measured", "Floor, same run", "Bound", "Result"];
const rows = figures.map((figure) => (Array.isArray(figure) ? figure[0] : row(figure)));
const cells = (r) => [r.name, r.measured, r.floor, r.bound, r.result];
const count = (test) => rows.filter((r) => typeof r !== "string" && test(r.result)).length;
const within = count((result) => result === "within");
const misses = count((result) => result === "misses");
const missing = count((result) => !["within", "misses", "–"].includes(result));

if (format === "--markdown") {
  for (const r of rows) {
    if (typeof r === "string") {
      console.log(`\n### ${r}\n\n| ${columns.join(" | ")} |\n|${columns.map(() => "---").join("|")}|`);
    } else {
      console.log(
        `| ${cells(r)
          .map((cell, i) => (i === 4 && cell === "misses" ? "**misses**" : cell))
          .join(" | ")} |`,
      );
    }
  }
} else {
  const plain = rows.filter((r) => typeof r !== "string").map(cells);
  const widths = columns.map((c, i) => Math.min(72, Math.max(c.length, ...plain.map((cells) => cells[i].length))));
  const pad = (values) => values.map((value, i) => value.padEnd(widths[i])).join("  ");
  console.log(pad(columns));
  for (const r of rows) console.log(typeof r === "string" ? `\n${r}` : pad(cells(r)));
}
console.log(`\n${within} within, ${misses} missing the bound, ${missing} not measured`);
