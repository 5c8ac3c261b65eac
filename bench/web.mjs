// The web build's figures (bench/web runs this after making the archives):
//   - decoding speed in Chromium (kova.mjs's test(): decode and CRC, nothing kept) beside the
//     native command line's test (-t) of the same archive, for each method; medians of runs;
//   - the size of index.html, plain and gzipped (gzip -9);
//   - Chromium's memory while the page tests and saves a large stored archive.
// Usage: node bench/web.mjs DATA_DIR KOVA RUNS ARCHIVE...
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { gzipSync } from "node:zlib";
import * as t from "../web/test/support.mjs";

const [dataDir, kova, runsArg, ...archives] = process.argv.slice(2);
const runs = Number(runsArg) || 3;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function nativeSeconds(archive) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    const r = spawnSync(kova, [archive, "-t"], { stdio: "ignore" });
    if (r.status !== 0) throw new Error(`kova -t failed on ${archive}`);
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  return median(times);
}

const server = await t.startServer();
const browser = await t.launch();
const page = await t.newPage(browser, `${server.base}/harness.html`);
await page.waitForFunction(() => document.title === "ready");

async function webSeconds(archive) {
  const input = await page.$("#files");
  await input.uploadFile(archive);
  const r = await page.evaluate(async (runs) => {
    const arc = await kova.openArchive(document.getElementById("files").files);
    const times = [];
    let statuses;
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      const report = await arc.test();
      times.push((performance.now() - start) / 1000);
      statuses = report.entries.map((e) => e.status);
    }
    await arc.close();
    return { times, statuses };
  }, runs);
  if (!r.statuses.every((s) => s === "ok")) throw new Error(`the page's test failed on ${archive}`);
  return median(r.times);
}

console.log("Decoding (test: decode and CRC) in Chromium beside the native command line");
console.log("| archive | size | native | Chromium | Chromium / native speed |");
console.log("|---|---:|---:|---:|---:|");
for (const archive of archives) {
  const size = fs.statSync(archive).size;
  const n = nativeSeconds(archive);
  const w = await webSeconds(archive);
  console.log(`| ${path.basename(archive)} | ${(size / 1e6).toFixed(1)} MB | ${n.toFixed(3)} s | ${w.toFixed(3)} s | ${(n / w).toFixed(2)} |`);
}

const html = fs.readFileSync(path.join(t.webDir, "index.html"));
const mjs = fs.readFileSync(path.join(t.webDir, "kova.mjs"));
console.log();
console.log(`index.html: ${html.length} bytes, ${gzipSync(html, { level: 9 }).length} gzipped`);
console.log(`kova.mjs: ${mjs.length} bytes, ${gzipSync(mjs, { level: 9 }).length} gzipped`);

// Memory: the page tests and saves a large stored archive.
const big = path.join(dataDir, "web-big.zut");
if (fs.existsSync(big)) {
  const p = await t.newPage(browser, `${server.base}/index.html`);
  const downloads = await t.captureDownloads(browser);
  await (await p.$("#file")).uploadFile(big);
  await p.waitForSelector("#archive:not([hidden])");
  const base = t.chromiumMemory(browser);
  const tested = await t.watchMemory(browser, async () => {
    await p.click("#test");
    await p.waitForFunction(() => document.getElementById("summary").textContent, { timeout: 600_000 });
  });
  const name = await p.$eval("#items tbody tr td.name", (e) => e.title);
  const saved = downloads.wait(name);
  const save = await t.watchMemory(browser, async () => {
    await p.click(`button[aria-label="Save ${name}"]`);
    return saved;
  });
  fs.rmSync(await save.result);
  fs.rmSync(downloads.dir, { recursive: true, force: true });
  const mb = (n) => (n / 2 ** 20).toFixed(0);
  console.log();
  console.log(`${path.basename(big)} (${(fs.statSync(big).size / 1e6).toFixed(0)} MB): Chromium's memory (all processes) ${mb(base)} MiB after opening;`);
  console.log(`  test all: +${mb(tested.peak - base)} MiB at most; saving the member: +${mb(save.peak - base)} MiB at most`);
}

await t.closeBrowser(browser);
server.close();
