// The web build's figures (bench/web runs this after making the archives):
//   - decoding speed in Chromium (kova.mjs's test(): decode and CRC, nothing kept) beside the
//     native command line's test (-t) of the same archive, for each method; best of runs;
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

function nativeSeconds(archive) {
  const start = process.hrtime.bigint();
  const r = spawnSync(kova, [archive, "-t"], { stdio: "ignore" });
  if (r.status !== 0) throw new Error(`kova -t failed on ${archive}`);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

const server = await t.startServer();
const browser = await t.launch();
const page = await t.newPage(browser, `${server.base}/harness.html`);
await page.waitForFunction(() => document.title === "ready");

async function openInPage(archive) {
  await (await page.$("#files")).uploadFile(archive);
  await page.evaluate(async () => {
    await window.arc?.close();
    window.arc = await kova.openArchive(document.getElementById("files").files);
  });
}

async function webSeconds() {
  const r = await page.evaluate(async () => {
    const start = performance.now();
    const report = await window.arc.test();
    return { seconds: (performance.now() - start) / 1000, statuses: report.entries.map((e) => e.status) };
  });
  if (!r.statuses.every((s) => s === "ok")) throw new Error("the page's test failed");
  return r.seconds;
}

console.log("Decoding (test: decode and CRC) in Chromium beside the native command line");
console.log("| archive | size | native | Chromium | Chromium / native speed |");
console.log("|---|---:|---:|---:|---:|");
// Runs alternate between the two, and the best of each counts: on a shared machine the
// best run is the one least disturbed.
for (const archive of archives) {
  const size = fs.statSync(archive).size;
  await openInPage(archive);
  await webSeconds(); // compiles and warms up
  let n = Infinity;
  let w = Infinity;
  for (let i = 0; i < runs; i++) {
    n = Math.min(n, nativeSeconds(archive));
    w = Math.min(w, await webSeconds());
  }
  console.log(`| ${path.basename(archive)} | ${(size / 1e6).toFixed(1)} MB | ${n.toFixed(3)} s | ${w.toFixed(3)} s | ${(n / w).toFixed(2)} |`);
}

const html = fs.readFileSync(path.join(t.webDir, "index.html"));
const mjs = fs.readFileSync(path.join(t.webDir, "kova.mjs"));
console.log();
console.log(`index.html: ${html.length} bytes, ${gzipSync(html, { level: 9 }).length} gzipped`);
console.log(`kova.mjs: ${mjs.length} bytes, ${gzipSync(mjs, { level: 9 }).length} gzipped`);

// Memory: the page tests a large archive of stored members and saves it as a ZIP, straight
// into a file (showSaveFilePicker, here a writable that only counts) and as a download.
const big = path.join(dataDir, "web-big.zut");
if (fs.existsSync(big)) {
  const p = await t.newPage(browser, `${server.base}/index.html`);
  const downloads = await t.captureDownloads(browser);
  await (await p.$("#file")).uploadFile(big);
  await p.waitForSelector("#archive:not([hidden])");
  const mb = (n) => (n / 2 ** 20).toFixed(0);
  const idle = () => p.waitForFunction(() => document.getElementById("progress").hidden, { timeout: 900_000 });
  const measure = async (work) => {
    const before = t.chromiumMemory(browser);
    const start = performance.now();
    const r = await t.watchMemory(browser, work);
    return { grew: r.peak - before, seconds: (performance.now() - start) / 1000, result: r.result };
  };
  const base = t.chromiumMemory(browser);
  const tested = await measure(async () => {
    await p.click("#test");
    await idle();
  });
  await p.evaluate(() => {
    window.showSaveFilePicker = async () => ({ createWritable: async () => new WritableStream({ write() {} }) });
    document.getElementById("direct-choice").hidden = false;
  });
  await p.click("#direct");
  const direct = await measure(async () => {
    await p.click("#save-all");
    await idle();
  });
  await p.click("#direct");
  const saved = downloads.wait(path.basename(big).replace(/\.zut$/, ".zip"));
  const download = await measure(async () => {
    await p.click("#save-all");
    return saved;
  });
  fs.rmSync(await download.result);
  fs.rmSync(downloads.dir, { recursive: true, force: true });
  const size = fs.statSync(big).size;
  const rate = (r) => `${(size / 1e6 / r.seconds).toFixed(0)} MB/s`;
  console.log();
  console.log(`${path.basename(big)} (${(size / 1e6).toFixed(0)} MB of stored members): Chromium's memory (all processes) ${mb(base)} MiB after opening, then at most`);
  console.log(`  test all: +${mb(tested.grew)} MiB (${rate(tested)})`);
  console.log(`  all as a ZIP straight into a file: +${mb(direct.grew)} MiB (${rate(direct)})`);
  console.log(`  all as a ZIP download: +${mb(download.grew)} MiB (${rate(download)}; the browser holds a download's bytes)`);
}

await t.closeBrowser(browser);
server.close();
