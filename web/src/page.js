// The page: open, list, test, salvage and save ZUT archives with the module in kova.js.
// Archive text only ever goes into the page as text (textContent), never as markup.
import { openArchive, streamBlob } from "./kova.js";

const $ = (id) => document.getElementById(id);
const ui = {
  drop: $("drop"),
  file: $("file"),
  password: $("password"),
  salvage: $("salvage"),
  message: $("message"),
  archive: $("archive"),
  name: $("archive-name"),
  facts: $("archive-facts"),
  description: $("archive-description"),
  test: $("test"),
  saveSelected: $("save-selected"),
  saveAll: $("save-all"),
  close: $("close"),
  progress: $("progress"),
  progressLabel: $("progress-label"),
  progressBar: $("progress-bar"),
  cancel: $("cancel"),
  summary: $("summary"),
  selectAll: $("select-all"),
  direct: $("direct"),
  directChoice: $("direct-choice"),
  rows: document.querySelector("#items tbody"),
};

const state = { files: null, arc: null, entries: [], rows: new Map(), busy: null, generation: 0 };

const STATUS_TEXT = { ok: "ok", crc: "CRC failed", undecodable: "undecodable", cut: "cut short" };
const STATUS_PROSE = { crc: "failed the CRC check", undecodable: "could not be decoded", cut: "are cut short" };

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === "text") node.textContent = v;
    else if (k === "class") node.className = v;
    else if (k.startsWith("data-") || k.startsWith("aria-")) node.setAttribute(k, v);
    else node[k] = v;
  }
  node.append(...children.filter((c) => c !== null && c !== undefined));
  return node;
}

const number = new Intl.NumberFormat();
const fmt = (n) => number.format(n);
const plural = (n, one, many = one + "s") => `${fmt(n)} ${n === 1 ? one : many}`;

function showMessage(text, kind = "error") {
  ui.message.textContent = text;
  ui.message.className = kind === "error" ? "" : "note";
  ui.message.hidden = !text;
}

function baseName(path) {
  return path.slice(path.lastIndexOf("/") + 1);
}

// Where saved bytes go: a download of a Blob (the browser keeps it until it is saved), or,
// where the browser can (showSaveFilePicker), straight into a file the user chooses.
async function saveStream(stream, name, signal) {
  if (ui.direct.checked && window.showSaveFilePicker) {
    let handle;
    try {
      handle = await window.showSaveFilePicker({ suggestedName: name });
    } catch (e) {
      if (e.name === "AbortError") throw Object.assign(new Error("Cancelled."), { code: "KOVA_E_CANCELLED" });
      throw e;
    }
    await stream.pipeTo(await handle.createWritable(), { signal });
    return;
  }
  download(await streamBlob(stream), name);
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = el("a", { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// Long work: a progress bar, a Cancel button (and Escape), one task at a time.
async function busy(label, work) {
  if (state.busy) return;
  const controller = new AbortController();
  const generation = state.generation;
  state.busy = controller;
  showMessage("");
  ui.progressLabel.textContent = label;
  ui.progressBar.removeAttribute("value");
  ui.progress.hidden = false;
  for (const b of [ui.test, ui.saveAll, ui.saveSelected]) b.disabled = true;
  const onProgress = ({ done, total }) => {
    if (total > 0) {
      ui.progressBar.value = Math.min(1, done / total);
      ui.progressLabel.textContent = `${label} ${Math.floor((100 * done) / total)}%`;
    }
  };
  try {
    await work({ signal: controller.signal, onProgress });
  } catch (e) {
    // Work cut short by opening another archive says nothing.
    if (generation !== state.generation) return;
    if (e.code === "KOVA_E_CANCELLED" || e.name === "AbortError") showMessage("Cancelled.", "note");
    else showMessage(plainError(e));
  } finally {
    state.busy = null;
    ui.progress.hidden = true;
    ui.test.disabled = ui.saveAll.disabled = false;
    updateSelection();
  }
}

function plainError(e) {
  if (!e || !e.code) return `Something went wrong: ${e?.message || e}`;
  return e.message;
}

async function openFiles(list) {
  const files = Array.from(list || []);
  if (!files.length) return;
  state.files = files;
  await reopen();
}

async function reopen() {
  if (!state.files) return;
  // Marked at once, before anything is awaited: whoever waits for the page sees it busy.
  const generation = ++state.generation;
  showMessage(`Opening ${state.files.map((f) => f.name).join(", ")}…`, "note");
  ui.archive.setAttribute("aria-busy", "true");
  state.busy?.abort();
  const old = state.arc;
  state.arc = null;
  await old?.close();
  let arc;
  try {
    arc = await openArchive(state.files, { password: ui.password.value, salvage: ui.salvage.checked });
  } catch (e) {
    if (generation !== state.generation) return;
    ui.archive.hidden = true;
    ui.archive.removeAttribute("aria-busy");
    showMessage(plainError(e));
    return;
  }
  if (generation !== state.generation) {
    arc.close();
    return;
  }
  state.arc = arc;
  let entries;
  let error = null;
  try {
    entries = await arc.entries();
  } catch (e) {
    entries = e.entries || [];
    error = e;
  }
  showMessage(error ? plainError(error) : "");
  render(arc, entries);
  ui.archive.removeAttribute("aria-busy");
}

function render(arc, entries) {
  state.entries = entries;
  state.rows.clear();
  ui.rows.replaceChildren();
  ui.summary.textContent = "";
  ui.summary.className = "";
  ui.selectAll.checked = false;

  const names = arc.files.map((f) => f.name);
  ui.name.textContent = names.length > 1 ? `${names[0]} (${plural(names.length, "volume")})` : names[0];
  const files = entries.filter((e) => e.type === "file");
  const dirs = entries.filter((e) => e.type === "directory");
  const total = files.reduce((n, e) => n + e.size, 0);
  const facts = [plural(files.length, "file"), plural(dirs.length, "folder"), `${fmt(total)} bytes unpacked`];
  facts.push(...damageFacts(entries));
  if (!arc.complete && !arc.error) facts.push("no end marker: the archive may be cut short");
  ui.facts.textContent = facts.join(" · ");
  ui.description.textContent = arc.description ?? "";
  ui.description.hidden = arc.description == null || arc.description === "";

  for (const entry of entries) ui.rows.append(row(entry));
  ui.archive.hidden = false;
  updateSelection();
}

// The damage entries in words: ranges passed over, and damage read past (size 0).
function damageFacts(entries) {
  const damage = entries.filter((e) => e.type === "damage");
  const ranges = damage.filter((e) => e.size > 0).length;
  const facts = [];
  if (ranges) facts.push(`${plural(ranges, "damaged range")} passed over`);
  if (damage.length > ranges) facts.push(`${plural(damage.length - ranges, "damaged place")} read past`);
  return facts;
}

function row(entry) {
  const tr = el("tr", { class: entry.type === "directory" ? "dir" : entry.type, "data-index": String(entry.index) });
  state.rows.set(entry.index, tr);
  if (entry.type === "damage") {
    tr.append(
      el("td", { class: "sel empty" }),
      el(
        "td",
        { class: "name", colSpan: 7 },
        el("span", {
          class: "path",
          text: entry.message
            ? `${entry.message} (at offset ${fmt(entry.offset)}${entry.volume > 1 ? ` of volume ${entry.volume}` : ""})`
            : `Damaged: passed over ${plural(entry.size, "byte")} at offset ${fmt(entry.offset)}${entry.volume > 1 ? ` of volume ${entry.volume}` : ""}`,
        }),
      ),
      el("td", { class: "save" }),
    );
    return tr;
  }
  const depth = entry.path.split("/").length - 1;
  const label = entry.type === "directory" ? `${baseName(entry.path)}/` : baseName(entry.path);
  const nameCell = el(
    "td",
    { class: "name", title: entry.path },
    el("span", { class: "path dos", text: label }),
    entry.description != null ? el("span", { class: "desc dos", text: entry.description }) : null,
  );
  nameCell.style.paddingLeft = `${0.5 + depth * 1.25}rem`;
  const box = el("input", { type: "checkbox", "aria-label": `Select ${entry.path}` });
  box.addEventListener("change", () => {
    // A folder's box selects everything inside it.
    if (entry.type === "directory")
      for (const e of state.entries)
        if (e.type !== "damage" && e.path.startsWith(entry.path + "/")) state.rows.get(e.index).querySelector("input").checked = box.checked;
    updateSelection();
  });
  tr.append(el("td", { class: "sel" }, box), nameCell);
  if (entry.type === "directory") {
    tr.append(
      ...["Size", "Stored", "Method"].map((l) => el("td", { class: "empty", "data-label": l })),
      el("td", { class: "date", "data-label": "Date", text: (entry.modified || "").replace("T", " ") }),
      el("td", { class: "empty" }),
      el("td", { class: "status empty" }),
      el("td", { class: "save" }),
    );
    return tr;
  }
  const save = el("button", { type: "button", text: "Save", "aria-label": `Save ${entry.path}` });
  save.addEventListener("click", () => saveMember(entry));
  tr.append(
    el("td", { class: "num", "data-label": "Size", text: fmt(entry.size) }),
    el("td", { class: "num", "data-label": "Stored", text: fmt(entry.packed) }),
    el("td", { "data-label": "Method", text: `${entry.method} ${entry.methodName ?? ""}`.trim() }),
    el("td", { class: "date", "data-label": "Date", text: (entry.modified || "").replace("T", " ") }),
    el("td", { class: "crc", "data-label": "CRC", text: entry.crc }),
    el("td", { class: "status", "data-label": "Status" }),
    el("td", { class: "save" }, save),
  );
  return tr;
}

function setStatus(entry, status) {
  const tr = state.rows.get(entry.index);
  if (!tr) return;
  const cell = tr.querySelector("td.status");
  cell.textContent = STATUS_TEXT[status] || status;
  cell.className = `status ${status === "ok" ? "status-ok" : "status-bad"}`;
  tr.dataset.status = status;
  tr.classList.toggle("bad", status !== "ok");
}

function selectedEntries() {
  return state.entries.filter((e) => e.type !== "damage" && state.rows.get(e.index)?.querySelector("input")?.checked);
}

function updateSelection() {
  const selectable = state.entries.filter((e) => e.type !== "damage");
  const chosen = selectedEntries();
  ui.saveSelected.disabled = !!state.busy || !chosen.some((e) => e.type === "file");
  ui.saveSelected.textContent = chosen.length ? `Save ${plural(chosen.filter((e) => e.type === "file").length, "selected file")} as ZIP` : "Save selected as ZIP";
  ui.selectAll.checked = selectable.length > 0 && chosen.length === selectable.length;
  ui.selectAll.indeterminate = chosen.length > 0 && chosen.length < selectable.length;
}

// What a set of damaged members says about the password.
function passwordHint(bad) {
  if (!bad) return "";
  if (ui.password.value) return " The password may be wrong: a wrong password shows as CRC failures.";
  return " If the archive is garbled, give its password: without it the members fail the CRC check.";
}

async function testAll() {
  const arc = state.arc;
  await busy("Testing…", async ({ signal, onProgress }) => {
    const report = await arc.test({ signal, onProgress });
    const counts = {};
    for (const e of report.entries) {
      if (e.type !== "file" || !e.status) continue;
      counts[e.status] = (counts[e.status] || 0) + 1;
      setStatus(e, e.status);
    }
    const tested = report.entries.filter((e) => e.type === "file" && e.status).length;
    const bad = tested - (counts.ok || 0);
    const damage = damageFacts(report.entries);
    const parts = [`${plural(tested, "member")} tested: ${fmt(counts.ok || 0)} ok`];
    for (const s of ["crc", "undecodable", "cut"]) if (counts[s]) parts.push(`${fmt(counts[s])} ${counts[s] === 1 ? STATUS_PROSE[s].replace("are cut", "is cut") : STATUS_PROSE[s]}`);
    let text = parts.join(", ") + ".";
    for (const fact of damage) text += ` ${fact}.`;
    if (report.error) text += ` The test stopped early: ${report.error.message}`;
    else if (!report.complete) text += " The archive's end marker was not reached: it may be cut short.";
    if (!bad && !damage.length && !report.error && report.complete) text = `${plural(tested, "member")} tested: all whole, every CRC matches.`;
    text += passwordHint(counts.crc || counts.undecodable);
    ui.summary.textContent = text;
    ui.summary.className = bad || damage.length || report.error || !report.complete ? "bad" : "good";
  });
}

function zipName() {
  const base = state.arc.name.replace(/\.[^.]*$/, "");
  return `${base || "archive"}.zip`;
}

async function saveZip(entries) {
  const arc = state.arc;
  const damaged = [];
  const name = zipName();
  await busy("Saving…", async ({ signal, onProgress }) => {
    const statuses = new Set();
    const onDamaged = (e, s) => {
      damaged.push(e);
      statuses.add(s);
      setStatus(e, s);
    };
    await saveStream(arc.zipStream(entries, { signal, onProgress, onDamaged }), name, signal);
    if (damaged.length)
      showMessage(`Saved ${name}, with ${plural(damaged.length, "damaged member")} as far as they could be decoded: ${damaged.map((e) => e.path).join(", ")}.${passwordHint(statuses.has("crc") || statuses.has("undecodable"))}`);
    else showMessage(`Saved ${name}.`, "note");
  });
}

async function saveMember(entry) {
  const arc = state.arc;
  await busy(`Saving ${baseName(entry.path)}…`, async ({ signal, onProgress }) => {
    // Salvage's way for one member: what could be decoded is saved, and the damage is said.
    let status = "ok";
    const members = arc.memberStreams([entry], { signal, onProgress });
    for await (const m of members) {
      await saveStream(m.stream, baseName(entry.path), signal);
      status = await m.status;
    }
    setStatus(entry, status);
    if (status !== "ok")
      showMessage(`${entry.path} ${STATUS_PROSE[status].replace("are cut", "is cut")}; it was saved as far as it could be decoded.${passwordHint(status !== "cut")}`);
  });
}

// Opening: the file chooser, and files dropped anywhere on the page.
ui.file.addEventListener("change", () => {
  openFiles(ui.file.files);
});
let dragDepth = 0;
document.addEventListener("dragenter", (e) => {
  e.preventDefault();
  dragDepth++;
  ui.drop.classList.add("over");
});
document.addEventListener("dragleave", () => {
  if (--dragDepth <= 0) ui.drop.classList.remove("over");
});
document.addEventListener("dragover", (e) => {
  e.preventDefault();
  if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
});
document.addEventListener("drop", (e) => {
  e.preventDefault();
  dragDepth = 0;
  ui.drop.classList.remove("over");
  openFiles(e.dataTransfer?.files);
});

// A new password or the salvage switch opens the archive again with them.
const optionsChanged = () => {
  const arc = state.arc;
  if (!arc || arc.options.password !== ui.password.value || arc.options.salvage !== ui.salvage.checked) reopen();
};
ui.password.addEventListener("change", optionsChanged);
ui.password.addEventListener("keydown", (e) => e.key === "Enter" && optionsChanged());
ui.salvage.addEventListener("change", optionsChanged);
ui.test.addEventListener("click", testAll);
ui.saveAll.addEventListener("click", () => saveZip(state.entries));
ui.saveSelected.addEventListener("click", () => saveZip(selectedEntries()));
ui.cancel.addEventListener("click", () => state.busy?.abort());
ui.selectAll.addEventListener("change", () => {
  for (const tr of state.rows.values()) {
    const box = tr.querySelector("input");
    if (box) box.checked = ui.selectAll.checked;
  }
  updateSelection();
});
ui.close.addEventListener("click", async () => {
  state.generation++;
  state.busy?.abort();
  await state.arc?.close();
  state.arc = null;
  state.files = null;
  ui.archive.hidden = true;
  ui.file.value = "";
  showMessage("");
  ui.file.focus();
});
ui.directChoice.hidden = !window.showSaveFilePicker;
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && state.busy) state.busy.abort();
});
