// The browser tests: build/web's page and module in Debian's Chromium, the page from a local
// server and from file://, archives given through the real file input and through drop
// events, and every result checked against the native command line.
// Run by tools/web-test (which builds first): node --test web/test/
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";
import * as t from "./support.mjs";

let server;
let browser;

before(async () => {
  t.makeFixtures();
  server = await t.startServer();
  browser = await t.launch();
});

after(async () => {
  await t.closeBrowser(browser);
  server?.close();
  for (const name of fs.readdirSync(t.fixtures))
    if (/^(out|downloads)-/.test(name)) fs.rmSync(t.fixture(name), { recursive: true, force: true });
});

const pageURL = () => `${server.base}/index.html`;
const fileURL = () => pathToFileURL(path.join(t.webDir, "index.html")).href;

async function openPage(url = pageURL(), viewport) {
  return t.newPage(browser, url, viewport);
}

// Waits until the page has finished opening (or failed to).
async function settled(page) {
  await page.waitForFunction(
    () => {
      const m = document.getElementById("message");
      const a = document.getElementById("archive");
      return !m.textContent.startsWith("Opening") && !a.hasAttribute("aria-busy") && (!a.hidden || !m.hidden);
    },
    { timeout: 30_000 },
  );
}

async function upload(page, ...names) {
  const input = await page.$("#file");
  await input.uploadFile(...names.map(t.fixture));
  await settled(page);
}

async function drop(page, ...names) {
  const items = names.map((name) => ({ name, b64: t.base64(name) }));
  await page.evaluate((items) => {
    const dt = new DataTransfer();
    for (const { name, b64 } of items) dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
    const target = document.getElementById("drop");
    target.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
    target.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, items);
  await settled(page);
}

// The listing as the page shows it.
function rows(page) {
  return page.$$eval("#items tbody tr", (trs) =>
    trs.map((tr) => ({
      path: tr.querySelector("td.name")?.title || "",
      type: tr.className.split(" ")[0],
      text: tr.textContent,
      cells: [...tr.querySelectorAll("td")].map((td) => td.textContent),
      status: tr.dataset.status || null,
    })),
  );
}

const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);

async function testAll(page) {
  await page.click("#test");
  await page.waitForFunction(() => document.getElementById("summary").textContent && document.getElementById("progress").hidden, {
    timeout: 120_000,
  });
  return text(page, "summary");
}

async function setPassword(page, password) {
  await page.$eval("#password", (e) => (e.value = ""));
  await page.type("#password", password);
  await page.$eval("#password", (e) => e.dispatchEvent(new Event("change")));
  await settled(page);
}

describe("the page", () => {
  test("lists and tests an archive given through the file input, over http, asking for nothing more", async () => {
    const page = await openPage();
    const before = server.requests.length;
    await upload(page, "demo.zut");
    assert.equal(await text(page, "archive-description"), "KOVA demonstration archive");
    const cli = t.cliReport(["demo.zut"]);
    const shown = await rows(page);
    assert.deepEqual(
      shown.map((r) => r.path),
      cli.entries.map((e) => e.path),
    );
    for (const [i, e] of cli.entries.entries()) {
      if (e.type !== "file") continue;
      const cells = shown[i].cells.join("|");
      for (const part of [e.crc, e.method_name, e.size.toLocaleString("en-US"), e.modified.replace("T", " ")]) assert.ok(cells.includes(part), `${e.path}: ${part} in ${cells}`);
    }
    assert.ok(shown.find((r) => r.path === "DOCS/MANUAL.TXT").text.includes("The manual, in a folder of its own"));
    assert.match(await testAll(page), /8 members tested: all whole/);
    assert.ok((await rows(page)).filter((r) => r.type === "file").every((r) => r.status === "ok"));
    // The page reaches nothing: the server saw no request, and the policy blocks one.
    const blocked = await page.evaluate((url) => fetch(url).then(() => "fetched", () => "blocked"), server.base + "/kova.mjs");
    assert.equal(blocked, "blocked");
    assert.equal(server.requests.length, before);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("from file://: a dropped garbled archive, without, with a wrong and with the right password", async () => {
    const page = await openPage(fileURL());
    await drop(page, "garbled.zut");
    assert.deepEqual(
      (await rows(page)).map((r) => r.path),
      ["SECRET.TXT", "LEDGER.TXT"],
    );
    let summary = await testAll(page);
    assert.match(summary, /failed the CRC check/);
    assert.match(summary, /give its password/);
    // A stored member fails its CRC; a packed one may not even decode.
    assert.ok((await rows(page)).every((r) => r.status === "crc" || r.status === "undecodable"));

    await setPassword(page, "wrong");
    summary = await testAll(page);
    assert.match(summary, /password may be wrong/);

    await setPassword(page, "kova");
    summary = await testAll(page);
    assert.match(summary, /2 members tested: all whole/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("a damaged archive: a plain message without salvage, passed-over ranges and damaged members with it", async () => {
    const page = await openPage();
    await upload(page, "damaged.zut");
    assert.match(await text(page, "message"), /damaged|problem/i);
    // The library's words as a sentence, and the way out.
    assert.match(await text(page, "message"), /^[A-Z].*\. Turn on salvage/);
    assert.equal((await rows(page)).length, 4); // the items before the damage

    await page.click("#salvage");
    await settled(page);
    const cli = t.cliReport(["damaged.zut"], { salvage: true });
    const damage = cli.entries.find((e) => e.type === "damage");
    let shown = await rows(page);
    assert.equal(shown.length, cli.entries.length);
    const range = shown.find((r) => r.type === "damage");
    assert.ok(range.text.includes(`passed over ${damage.size} bytes at offset ${damage.offset.toLocaleString("en-US")}`), range.text);
    await testAll(page);
    shown = await rows(page);
    assert.equal(shown.find((r) => r.path === "STORED.TXT").status, "crc");
    assert.equal(shown.filter((r) => r.status === "ok").length, cli.entries.filter((e) => e.status === "ok").length);
    assert.match(await text(page, "summary"), /1 failed the CRC check.*1 damaged range passed over/);
    await upload(page, "cut.zut");
    assert.match(await testAll(page), /, 1 is cut short\. The archive's end marker was not reached/);
    // A member only cut short says nothing of a password when it is saved.
    await page.$eval("#message", (e) => (e.textContent = ""));
    await page.click("#save-all");
    await page.waitForFunction(() => document.getElementById("message").textContent && document.getElementById("progress").hidden);
    assert.match(await text(page, "message"), /as far as they could be decoded/);
    assert.doesNotMatch(await text(page, "message"), /password/);
    // Damage read past, not passed over: its row says what it was.
    await upload(page, "size.zut");
    const note = (await rows(page)).find((r) => r.type === "damage");
    assert.match(note.text, /^Damaged header: its item ends where the next one begins \(at offset /);
    assert.match(await testAll(page), /1 damaged place read past\./);
    await page.close();
  });

  test("a set of three volumes given in shuffled order; a missing volume is named", async () => {
    const page = await openPage();
    await upload(page, "backup3.zut", "backup.zut", "backup2.zut");
    const cli = t.cliReport(["backup.zut"]);
    assert.deepEqual(
      (await rows(page)).map((r) => r.path),
      cli.entries.map((e) => e.path),
    );
    assert.match(await text(page, "archive-name"), /backup\.zut \(3 volumes\)/);
    assert.match(await testAll(page), /3 members tested: all whole/);

    await upload(page, "backup2.zut", "backup.zut");
    assert.match(await text(page, "message"), /BACKUP3\.ZUT is needed/i);
    // TABLE.BIN runs on into the missing volume: saving it, alone or in the ZIP, says so.
    for (const button of ['button[aria-label="Save TABLE.BIN"]', "#save-all"]) {
      await page.$eval("#message", (e) => (e.textContent = ""));
      await page.click(button);
      await page.waitForFunction(() => document.getElementById("message").textContent && document.getElementById("progress").hidden);
      assert.match(await text(page, "message"), /^backup3\.zut is needed/i, button);
    }
    await page.close();
  });

  test("a DOS self-extracting file opens like an archive; a file that is no archive says so", async () => {
    const page = await openPage();
    await upload(page, "dosself.exe");
    assert.equal(await text(page, "archive-description"), "A self-extracting archive for DOS");
    assert.match(await testAll(page), /2 members tested: all whole/);
    await upload(page, "notes.txt");
    assert.match(await text(page, "message"), /notes\.txt is not a ZUT archive/);
    assert.equal(await page.$eval("#archive", (e) => e.hidden), true);
    await page.close();
  });

  test("archive text is shown as text: markup stays characters, code page 437 shows as the DOS screen did", async () => {
    const page = await openPage();
    const title = await page.title();
    await upload(page, "markup.zut");
    assert.equal(await text(page, "archive-description"), `<img src=x onerror="document.title='pwned'"> ╔══╗ café ░▒▓`);
    const description = (await rows(page))[0].text;
    assert.ok(description.includes("<b>bold</b> & <script>window.pwned = 1</script>"));
    assert.equal(await page.$$eval("#archive img, #archive b, #items script", (e) => e.length), 0);
    await testAll(page);
    assert.equal(await page.title(), title);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    const font = await page.$eval("#archive-description", (e) => getComputedStyle(e).fontFamily);
    assert.match(font, /mono/i);
    await page.close();
  });

  test("saves one member and a ZIP of everything, byte for byte, with folders and dates", async () => {
    const downloads = await t.captureDownloads(browser);
    const page = await openPage();
    await upload(page, "demo.zut");
    const native = t.cliExtract("demo.zut");

    let saved = downloads.wait("LZW9.TXT");
    await page.click('button[aria-label="Save LZW9.TXT"]');
    assert.deepEqual(fs.readFileSync(await saved), fs.readFileSync(path.join(native, "LZW9.TXT")));

    saved = downloads.wait("demo.zip");
    await page.click("#save-all");
    const zip = t.readZip(fs.readFileSync(await saved));
    const cli = t.cliReport(["demo.zut"]);
    assert.deepEqual(
      zip.map((m) => m.name).sort(),
      cli.entries.map((e) => (e.type === "directory" ? e.path + "/" : e.path)).sort(),
    );
    for (const m of zip) {
      assert.equal(m.method, 0, m.name);
      // 1994-06-12 14:30:10 as the archive stores it.
      assert.equal(m.date, (14 << 9) | (6 << 5) | 12, m.name);
      assert.equal(m.time, (14 << 11) | (30 << 5) | 5, m.name);
      if (m.name.endsWith("/")) continue;
      assert.deepEqual(Buffer.from(m.data), fs.readFileSync(path.join(native, m.name)), m.name);
      assert.equal(m.crc, t.crc32(m.data), m.name);
    }

    // A selection: one folder with what is inside it.
    saved = downloads.wait("demo.zip");
    await page.click('input[aria-label="Select DOCS/OLD"]');
    await page.click("#save-selected");
    assert.deepEqual(
      t
        .readZip(fs.readFileSync(await saved))
        .map((m) => m.name)
        .sort(),
      ["DOCS/OLD/", "DOCS/OLD/NOTES.TXT"],
    );
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("every control has a name, and the keyboard alone opens the chooser and runs a test", async () => {
    const page = await openPage();
    await upload(page, "demo.zut");
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll("button, input")]
        .filter((c) => !(c.getAttribute("aria-label") || c.labels?.length || c.textContent.trim()))
        .map((c) => c.outerHTML),
    );
    assert.deepEqual(unnamed, []);
    // Tab order reaches the file input first, then the test button is pressed with Enter.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "file");
    await page.focus("#test");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("summary").textContent);
    assert.match(await text(page, "summary"), /all whole/);
    await page.close();
  });

  test("a phone's width shows every row without sideways scrolling", async () => {
    const page = await openPage(pageURL(), { width: 390, height: 844 });
    await upload(page, "demo.zut");
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, `page is ${wide} px wide`);
    assert.ok(await page.$eval("#select-all", (e) => e.getBoundingClientRect().width > 0), "select every member is shown");
    await page.close();
  });
});

describe("a 200 MB archive", () => {
  test("tests and saves without holding the archive in memory; long work can be cancelled", async () => {
    const downloads = await t.captureDownloads(browser);
    const page = await openPage();
    await upload(page, "BIG.ZUT");
    const base = t.chromiumMemory(browser);
    const mib = (n) => `${(n / 2 ** 20).toFixed(1)} MiB`;

    // Cancel a test half way: the page is usable again at once.
    await page.click("#test");
    await page.waitForFunction(() => document.getElementById("progress-bar").value > 0.05, { timeout: 60_000 });
    await page.click("#cancel");
    await page.waitForFunction(() => document.getElementById("progress").hidden);
    assert.equal(await text(page, "message"), "Cancelled.");

    const tested = await t.watchMemory(browser, () => testAll(page));
    assert.match(tested.result, /20 members tested: all whole/);
    console.log(`# 200 MB, test all: Chromium's memory grew by ${mib(tested.peak - base)} at most`);
    assert.ok(tested.peak - base < 100 * 2 ** 20, `memory grew by ${mib(tested.peak - base)}`);

    const native = t.cliExtract("BIG.ZUT");

    // Straight into a chosen file (showSaveFilePicker, here a writable that counts the bytes
    // and keeps the ZIP's end): the worker keeps only a window ahead of the writing.
    await page.evaluate(() => {
      window.written = 0;
      window.tail = new Uint8Array(0);
      window.showSaveFilePicker = async () => ({
        createWritable: async () =>
          new WritableStream({
            write(chunk) {
              window.written += chunk.length;
              const tail = new Uint8Array(Math.min(65536, window.tail.length + chunk.length));
              const keep = tail.length - chunk.length;
              if (keep > 0) tail.set(window.tail.subarray(window.tail.length - keep));
              tail.set(chunk.subarray(Math.max(0, chunk.length - tail.length)), Math.max(0, keep));
              window.tail = tail;
            },
          }),
      });
      document.getElementById("direct-choice").hidden = false;
    });
    await page.click("#direct");
    const beforeDirect = t.chromiumMemory(browser);
    const direct = await t.watchMemory(browser, async () => {
      await page.click("#save-all");
      await page.waitForFunction(() => document.getElementById("progress").hidden, { timeout: 120_000 });
    });
    const [written, tail] = await page.evaluate(() => [window.written, Array.from(window.tail)]);
    assert.ok(written > t.BIG_SIZE && written < t.BIG_SIZE + 65536, `${written} bytes written`);
    // The central directory's CRC-32s, computed by the ZIP writer over what went through.
    const buf = Buffer.from(tail);
    const crcs = [];
    for (let at = buf.indexOf(Buffer.from([0x50, 0x4b, 1, 2])); at >= 0; at = buf.indexOf(Buffer.from([0x50, 0x4b, 1, 2]), at + 4))
      crcs.push([buf.toString("utf8", at + 46, at + 46 + buf.readUInt16LE(at + 28)), buf.readUInt32LE(at + 16)]);
    assert.equal(crcs.length, 20);
    for (const [name, crc] of crcs) assert.equal(crc, t.crc32(fs.readFileSync(path.join(native, name))), name);
    console.log(`# 200 MB, save all straight to a file: Chromium's memory grew by ${mib(direct.peak - beforeDirect)} at most`);
    // Well below the archive's 191 MiB: the archive is never held whole. The margin is for
    // the collector's timing on a loaded machine (60 to 130 MiB seen).
    assert.ok(direct.peak - beforeDirect < 160 * 2 ** 20, `memory grew by ${mib(direct.peak - beforeDirect)}`);
    await page.click("#direct");
    // Everything as a ZIP download, checked byte for byte (the browser keeps the download's
    // bytes until it is saved, so its memory is only shown).
    const saved = downloads.wait("BIG.zip");
    const beforeZip = t.chromiumMemory(browser);
    const zipped = await t.watchMemory(browser, async () => {
      await page.click("#save-all");
      return saved;
    });
    const zipFile = await zipped.result;
    const members = t.readZip(fs.readFileSync(zipFile));
    assert.equal(members.length, 20);
    for (const m of members) assert.ok(Buffer.from(m.data).equals(fs.readFileSync(path.join(native, m.name))), m.name);
    fs.rmSync(zipFile);
    console.log(`# 200 MB, save all as a ZIP download: Chromium's memory grew by ${mib(zipped.peak - beforeZip)} at most`);

    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe("the module", () => {
  let page;
  before(async () => {
    page = await openPage(`${server.base}/harness.html`);
    await page.waitForFunction(() => document.title === "ready");
  });
  after(() => page?.close());

  // Runs openArchive, entries, test and read over the files in the page.
  async function run(names, options = {}) {
    const input = await page.$("#files");
    await input.uploadFile(...names.map(t.fixture));
    return page.evaluate(async (options) => {
      const files = document.getElementById("files").files;
      try {
        const arc = await kova.openArchive(files, options);
        let entries;
        let listError = null;
        try {
          entries = await arc.entries();
        } catch (e) {
          listError = { code: e.code, message: e.message };
          entries = e.entries;
        }
        const report = await arc.test();
        const bytes = {};
        for (const e of entries)
          if (e.type === "file")
            try {
              bytes[e.path] = Array.from(await arc.read(e));
            } catch (err) {
              bytes[e.path] = { code: err.code };
            }
        await arc.close();
        return {
          description: arc.description,
          entries,
          listError,
          report: { ...report, error: report.error && { code: report.error.code, message: report.error.message } },
          bytes,
        };
      } catch (e) {
        return { error: { code: e.code, message: e.message, isError: e instanceof Error } };
      }
    }, options);
  }

  const NATIVE_STATUS = { ok: ["ok"], crc: ["crc"], damaged: ["cut", "undecodable"] };

  const cases = [
    { names: ["demo.zut"] },
    { names: ["garbled.zut"], options: { password: "kova" } },
    { names: ["dosself.exe"] },
    { names: ["setup.exe"] },
    { names: ["backup2.zut", "backup3.zut", "backup.zut"] },
    { names: ["damaged.zut"], options: { salvage: true } },
    { names: ["cut.zut"], options: { salvage: true } },
    { names: ["size.zut"], options: { salvage: true } },
    { names: ["markup.zut"] },
  ];
  for (const { names, options = {} } of cases) {
    test(`${names.join(" ")} ${JSON.stringify(options)}: as the command line lists, tests and extracts it`, async () => {
      const got = await run(names, options);
      const cli = t.cliReport([...names].sort(), options);
      assert.equal(got.error, undefined);
      assert.equal(got.description, cli.description);
      assert.equal(got.report.complete, cli.complete);
      assert.equal(got.report.entries.length, cli.entries.length);
      cli.entries.forEach((c, i) => {
        const g = got.report.entries[i];
        assert.equal(g.type, c.type);
        if (c.type === "damage") {
          for (const k of ["offset", "size", "volume", "message"]) assert.equal(g[k], c[k], k);
          return;
        }
        assert.equal(g.path, c.path);
        assert.equal(g.description, c.description);
        if (c.type !== "file") return;
        for (const k of ["method", "size", "packed", "crc", "modified", "volume"]) assert.equal(g[k], c[k], `${c.path} ${k}`);
        assert.equal(g.methodName, c.method_name);
        assert.ok(NATIVE_STATUS[c.status].includes(g.status), `${c.path}: ${g.status} for ${c.status}`);
      });
      // The listing is the test's, less the statuses.
      assert.deepEqual(
        got.entries.map((e) => e.path),
        got.report.entries.map((e) => e.path),
      );
      const native = t.cliExtract([...names].sort()[0], options);
      for (const e of got.report.entries.filter((e) => e.type === "file" && e.status === "ok"))
        assert.deepEqual(Buffer.from(got.bytes[e.path]), fs.readFileSync(path.join(native, e.path)), e.path);
    });
  }

  test("failures reject with the C API's code names", async () => {
    const notArchive = await run(["notes.txt"]);
    assert.deepEqual(notArchive.error, { code: "KOVA_E_NOT_ARCHIVE", message: "notes.txt is not a ZUT archive.", isError: true });

    const missing = await run(["backup.zut", "backup2.zut"]);
    assert.equal(missing.listError.code, "KOVA_E_VOLUME");
    assert.match(missing.listError.message, /BACKUP3\.ZUT is needed/i);
    // The member cut off by the missing volume, not a bare "Failed to fetch".
    assert.equal(missing.bytes["TABLE.BIN"].code, "KOVA_E_VOLUME");

    const damaged = await run(["damaged.zut"]);
    assert.ok(damaged.listError.code.startsWith("KOVA_E_"));
    assert.equal(damaged.bytes["STORED.TXT"].code, "KOVA_E_DAMAGED");

    const unguessed = await run(["garbled.zut"]);
    assert.equal(unguessed.report.entries[0].status, "crc");
    assert.ok(["crc", "undecodable"].includes(unguessed.report.entries[1].status));
  });

  test("calls running at close() and calls after it reject with KOVA_E_USAGE", async () => {
    await (await page.$("#files")).uploadFile(t.fixture("demo.zut"));
    const codes = await page.evaluate(async () => {
      const arc = await kova.openArchive(document.getElementById("files").files);
      const [file] = await arc.entries();
      const running = [arc.test(), arc.read(file)];
      await arc.close();
      const calls = [...running, arc.test(), arc.read(file), arc.entries()];
      return Promise.all(calls.map((p) => p.then(() => "resolved", (e) => e.code || e.message)));
    });
    assert.deepEqual(codes, Array(5).fill("KOVA_E_USAGE"));
  });

  test("the worker as a file of its own (workerURL) does the same", async () => {
    await (await page.$("#files")).uploadFile(t.fixture("demo.zut"));
    const r = await page.evaluate(async () => {
      const arc = await kova.openArchive(document.getElementById("files").files, { workerURL: "/kova-worker.js" });
      const report = await arc.test();
      await arc.close();
      return report.entries.filter((e) => e.type === "file").map((e) => e.status);
    });
    assert.deepEqual(r, Array(8).fill("ok"));
  });

  test("a cancelled read rejects with KOVA_E_CANCELLED and the archive stays usable", async () => {
    const input = await page.$("#files");
    await input.uploadFile(t.fixture("BIG.ZUT"));
    const r = await page.evaluate(async () => {
      const arc = await kova.openArchive(document.getElementById("files").files);
      const [entry] = await arc.entries();
      const stop = new AbortController();
      let code = null;
      await arc
        .test({ signal: stop.signal, onProgress: ({ done }) => done > 1e6 && stop.abort() })
        .catch((e) => (code = e.code));
      const again = await arc.entries();
      await arc.close();
      return { code, path: again[0].path, size: entry.size };
    });
    assert.deepEqual(r, { code: "KOVA_E_CANCELLED", path: "PART0001.BIN", size: t.BIG_SIZE / t.BIG_MEMBERS });
  });
});
