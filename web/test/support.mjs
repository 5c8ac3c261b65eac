// What the browser tests share: the fixtures, the native command line as the reference, a
// local static server, Chromium, downloads, memory readings and a small ZIP reader.
import { spawnSync, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const webDir = path.join(root, "build/web");
export const fixtures = path.join(root, "build/webtest");
const build = path.join(root, "build");
export const kovaBin = path.join(build, "kova");

export const BIG_SIZE = 200_000_000;
export const BIG_MEMBERS = 20;

// The archives: the bundled examples, a KOVA self-extracting file, zutmake's web archives
// and a 200 MB one (20 stored members of 10 MB).
export function makeFixtures() {
  fs.mkdirSync(fixtures, { recursive: true });
  for (const name of fs.readdirSync(path.join(root, "examples")))
    fs.copyFileSync(path.join(root, "examples", name), path.join(fixtures, name));
  execFileSync(path.join(build, "tools/zutmake"), ["web", fixtures]);
  // KOVA's own self-extracting file: the stub with demo.zut behind it.
  fs.writeFileSync(
    path.join(fixtures, "setup.exe"),
    Buffer.concat([fs.readFileSync(path.join(build, "kova-sfx")), fs.readFileSync(path.join(root, "examples/demo.zut"))]),
  );
  // demo.zut with one header's size wrong: damage read past, a damage entry of size 0.
  const demo = fs.readFileSync(path.join(root, "examples/demo.zut"));
  demo[demo.indexOf("RUNS.BIN") - 2 + 15] ^= 0x01;
  fs.writeFileSync(path.join(fixtures, "size.zut"), demo);
  fs.writeFileSync(path.join(fixtures, "notes.txt"), "Not an archive at all, just some text.\n".repeat(20));
  const big = path.join(fixtures, "BIG.ZUT");
  if (!fs.existsSync(big) || fs.statSync(big).size < BIG_SIZE) {
    const data = path.join(fixtures, "big.txt");
    execFileSync(path.join(build, "tools/zutbench"), ["data", "text", String(BIG_SIZE), data]);
    execFileSync(path.join(build, "tools/zutbench"), ["split", String(BIG_MEMBERS), data, big]);
    fs.rmSync(data);
  }
}

export const fixture = (name) => path.join(fixtures, name);

// The command line's JSON report (-tj), the reference for the module's fields.
export function cliReport(files, { password = "", salvage = false } = {}) {
  const args = [fixture(files[0]), "-tjk"];
  if (salvage) args.push("-r");
  if (password) args.push("-g" + password);
  const r = spawnSync(kovaBin, args, { encoding: "utf8" });
  return JSON.parse(r.stdout);
}

// The members as the command line extracts them, in a fresh folder.
export function cliExtract(file, { password = "", salvage = false } = {}) {
  const out = fs.mkdtempSync(path.join(fixtures, "out-"));
  const args = [fixture(file), out, "-oqk"];
  if (salvage) args.push("-r");
  if (password) args.push("-g" + password);
  spawnSync(kovaBin, args);
  return out;
}

export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// A static server on 127.0.0.1 for build/web and the harness page; it counts requests so
// that a test can see that a page asks for nothing more.
export async function startServer() {
  const types = { ".html": "text/html", ".mjs": "text/javascript", ".js": "text/javascript" };
  const server = http.createServer((req, res) => {
    server.requests.push(req.url);
    const url = new URL(req.url, "http://x");
    const file =
      url.pathname === "/harness.html"
        ? path.join(root, "web/test/harness.html")
        : path.join(webDir, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ""));
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
      res.end(data);
    });
  });
  server.requests = [];
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  server.base = `http://127.0.0.1:${server.address().port}`;
  return server;
}

export async function launch() {
  fs.mkdirSync(fixtures, { recursive: true });
  const profile = fs.mkdtempSync(path.join(fixtures, "profile-"));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    userDataDir: profile,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  browser.profile = profile;
  return browser;
}

export async function closeBrowser(browser) {
  await browser?.close();
  if (browser?.profile) fs.rmSync(browser.profile, { recursive: true, force: true });
}

// A page whose script errors fail the test that reads page.errors.
export async function newPage(browser, url, { width = 1100, height = 800 } = {}) {
  const page = await browser.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  await page.setViewport({ width, height });
  await page.goto(url, { waitUntil: "load" });
  return page;
}

// Downloads of a page go to a fresh folder; waitDownload gives the saved file's path.
export async function captureDownloads(browser) {
  const dir = fs.mkdtempSync(path.join(fixtures, "downloads-"));
  const cdp = await browser.target().createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allowAndName", downloadPath: dir, eventsEnabled: true });
  const names = new Map();
  const waiting = new Map();
  cdp.on("Browser.downloadWillBegin", (e) => names.set(e.guid, e.suggestedFilename));
  cdp.on("Browser.downloadProgress", (e) => {
    if (e.state !== "completed") return;
    const name = names.get(e.guid);
    const w = waiting.get(name);
    if (w) {
      waiting.delete(name);
      w(path.join(dir, e.guid));
    }
  });
  return {
    dir,
    wait: (name) => new Promise((resolve) => waiting.set(name, resolve)),
  };
}

// The resident memory of every Chromium process together, in bytes.
export function chromiumMemory(browser) {
  const top = browser.process().pid;
  const children = new Map();
  for (const p of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(p));
    } catch {}
  }
  let total = 0;
  const stack = [top];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
      if (m) total += Number(m[1]) * 1024;
    } catch {}
    stack.push(...(children.get(pid) || []));
  }
  return total;
}

// Samples chromiumMemory while work runs; gives its result and the highest reading.
export async function watchMemory(browser, work) {
  let peak = chromiumMemory(browser);
  const timer = setInterval(() => (peak = Math.max(peak, chromiumMemory(browser))), 50);
  try {
    const result = await work();
    return { result, peak: Math.max(peak, chromiumMemory(browser)) };
  } finally {
    clearInterval(timer);
  }
}

// The members of a ZIP file as its central directory lists them (stored members only,
// which is all the page writes).
export function readZip(buf) {
  let eocd = buf.length - 22;
  while (eocd >= 0 && buf.readUInt32LE(eocd) !== 0x06054b50) eocd--;
  if (eocd < 0) throw new Error("no end of central directory");
  const count = buf.readUInt16LE(eocd + 10);
  let at = buf.readUInt32LE(eocd + 16);
  const members = [];
  for (let i = 0; i < count; i++) {
    if (buf.readUInt32LE(at) !== 0x02014b50) throw new Error("bad central directory");
    const method = buf.readUInt16LE(at + 10);
    const time = buf.readUInt16LE(at + 12);
    const date = buf.readUInt16LE(at + 14);
    const crc = buf.readUInt32LE(at + 16);
    const size = buf.readUInt32LE(at + 20);
    const nameLen = buf.readUInt16LE(at + 28);
    const extraLen = buf.readUInt16LE(at + 30);
    const commentLen = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.toString("utf8", at + 46, at + 46 + nameLen);
    const dataAt = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    members.push({ name, method, time, date, crc, data: buf.subarray(dataAt, dataAt + size) });
    at += 46 + nameLen + extraLen + commentLen;
  }
  return members;
}

export function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

export const base64 = (file) => fs.readFileSync(fixture(file)).toString("base64");
