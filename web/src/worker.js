// The engine's worker: libkova in WebAssembly, reading the given files through Blob.slice
// and FileReaderSync (positioned, synchronous reads, which only a worker may make), so an
// archive of any size is never held in memory. Every request walks the archive afresh with
// a new handle: a walk over the headers is cheap, and a cancelled request simply ends the
// worker.
import createEngine from "kova:engine";
import wasmGzipped from "kova:wasm";
import { CODE_NAMES, entryFromFields } from "./common.js";

const BLOCK = 1 << 22; // bytes read from a file at a time
const CHUNK = 1 << 20; // member bytes handed on at a time
// Member bytes handed on and not yet taken by the page, past which the next member waits.
// Inside one member nothing can wait: the engine pushes a member out in one call.
const WINDOW = 16 << 20;
const PROGRESS_MS = 100;

let files = []; // the archive's files, first volume first
let options = { password: "", salvage: false };
let missing = null; // the name of a volume asked for and not given
let sinkTarget = null; // where member bytes go while kova_read_to runs
const cache = { volume: 0, start: 0, bytes: new Uint8Array(0) };
const drain = (() => {
  const channel = new MessageChannel();
  channel.port2.close();
  return channel.port1;
})();

const opened = new Map(); // volume number -> file, as KOVA asked for them

const host = {
  size(volume, namePtr) {
    const name = text(namePtr);
    const file = volumeFile(volume, name);
    if (!file) {
      missing = name;
      return -1;
    }
    opened.set(volume, file);
    return file.size;
  },
  read(volume, offset, buf, n) {
    const file = opened.get(volume) ?? (volume === 1 ? files[0] : null);
    if (!file) return -1;
    let done = 0;
    try {
      while (done < n && offset + done < file.size) {
        const at = offset + done;
        if (cache.volume !== volume || at < cache.start || at >= cache.start + cache.bytes.length) {
          const start = Math.floor(at / BLOCK) * BLOCK;
          const slice = file.slice(start, Math.min(file.size, start + BLOCK));
          // The last block's memory is let go at once, handed to a closed channel: a worker
          // busy inside one long call never reaches the tasks that would free it otherwise,
          // and a long member piles them up.
          if (cache.bytes.length) drain.postMessage(null, [cache.bytes.buffer]);
          cache.bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(slice));
          cache.volume = volume;
          cache.start = start;
        }
        const from = at - cache.start;
        const count = Math.min(n - done, cache.bytes.length - from);
        engine.HEAPU8.set(cache.bytes.subarray(from, from + count), buf + done);
        done += count;
      }
    } catch {
      return -1;
    }
    return done;
  },
  sink(ptr, n) {
    return sinkTarget(engine.HEAPU8.subarray(ptr, ptr + n)) ? 1 : 0;
  },
};

let engine = null;
const engineReady = new Response(new Blob([wasmGzipped]).stream().pipeThrough(new DecompressionStream("gzip")))
  .arrayBuffer()
  .then((wasmBinary) => createEngine({ wasmBinary, kovaHost: host }))
  .then((m) => (engine = m));

// Volume 1 is the first given file in name order; a later one is the given file with the
// name KOVA expects for it, whatever its case.
function volumeFile(volume, name) {
  if (volume === 1) return files[0] || null;
  if (name === null) return files[volume - 1] || null; // no name to go by: the given order
  const wanted = name.toUpperCase();
  return files.find((f) => f.name.toUpperCase() === wanted) || null;
}

function text(ptr) {
  if (!ptr) return null;
  const heap = engine.HEAPU8;
  const end = heap.indexOf(0, ptr);
  return new TextDecoder().decode(heap.subarray(ptr, end));
}

const encoder = new TextEncoder();
function cString(s) {
  const bytes = encoder.encode(s + "\0");
  const ptr = engine._malloc(bytes.length);
  engine.HEAPU8.set(bytes, ptr);
  return ptr;
}

class KovaError extends Error {
  constructor(code, message, extra = {}) {
    super(message);
    this.code = code;
    Object.assign(this, extra);
  }
}

// The library's text ("the archive ends without its end marker") as a sentence for the page.
const sentence = (s) => s && s[0].toUpperCase() + s.slice(1) + (/[.!?]$/.test(s) ? "" : ".");

function failure(rc, handle) {
  const code = CODE_NAMES[rc] || "KOVA_E_" + -rc;
  let detail = sentence(handle ? text(engine._kw_error(handle)) : "");
  if (detail && rc === -3 && !options.salvage) detail += " Turn on salvage to get back what can be read.";
  const archive = files[0]?.name || "The file";
  // A volume asked for and not among the given files.
  if ((rc === -4 || rc === -1) && missing)
    return new KovaError(code, `${missing} is needed: open it together with the other volumes of the set.`, { missing });
  if (rc === -2) return new KovaError(code, `${archive} is not a ZUT archive.`);
  const plain = {
    "-1": "The file could not be read.",
    "-3": "The archive is damaged (turn on salvage to get back what can be read).",
    "-4": "A volume of the set is missing or is not the right one.",
    "-5": "A member is damaged.",
    "-8": "There is not enough memory.",
    "-9": "Cancelled.",
    "-10": "A member uses a storage method KOVA cannot decode.",
  }[rc];
  return new KovaError(code, detail || plain || `Failed (${code}).`);
}

function openHandle() {
  missing = null;
  opened.clear();
  cache.volume = 0;
  const pw = options.password ? cString(options.password) : 0;
  const name = cString(files[0]?.name || "ARCHIVE.ZUT");
  try {
    const handle = engine._kw_open(pw, options.salvage ? 1 : 0, name);
    if (!handle) throw failure(engine._kw_open_code(), 0);
    return handle;
  } finally {
    engine._free(pw);
    engine._free(name);
  }
}

function readEntry(index) {
  const f = new Float64Array(engine.HEAPF64.buffer, engine._kw_fields(), 12);
  const s = new Uint32Array(engine.HEAPU32.buffer, engine._kw_strings(), 4);
  return entryFromFields(index, f, text(s[0]), text(s[1]), text(s[2]), text(s[3]));
}

const STOP = 1;

// Walks the archive; visit(handle, entry) may read the current member, and may wait.
async function walk(visit) {
  const handle = openHandle();
  try {
    const entries = [];
    let rc = 0;
    let error = null;
    for (let index = 0; ; index++) {
      rc = engine._kw_next(handle);
      if (rc === 1) break;
      if (rc < 0) {
        error = failure(rc, handle);
        break;
      }
      const entry = readEntry(index);
      entries.push(entry);
      if (visit) {
        const r = await visit(handle, entry);
        if (r === STOP) break;
        if (r < 0) {
          error = failure(r, handle);
          break;
        }
      }
    }
    return {
      entries,
      description: text(engine._kw_description(handle)),
      complete: rc === 1 && engine._kw_complete(handle) !== 0,
      volumes: engine._kw_volumes(handle),
      error: error && { code: error.code, message: error.message, missing: error.missing ?? null },
    };
  } finally {
    engine._kw_close(handle);
  }
}

const STATUS = { 0: "ok", 2: "crc", 3: "undecodable", 4: "cut" };

// Reads the current member through sink; gives kova_read_to's code and sets entry.status.
function readMember(handle, entry, sink) {
  sinkTarget = sink;
  const rc = engine._kw_read(handle);
  sinkTarget = null;
  if (rc < 0) return rc;
  entry.status = STATUS[engine._kw_status(handle)] ?? "undecodable";
  return 0;
}

function progressReporter(id, total) {
  let done = 0;
  let last = 0;
  return (n) => {
    done += n;
    const now = performance.now();
    if (now - last >= PROGRESS_MS) {
      last = now;
      postMessage({ id, type: "progress", done, total });
    }
  };
}

const ops = {
  open(msg) {
    files = msg.files;
    options = { password: msg.password || "", salvage: !!msg.salvage };
    return walk(null);
  },
  test(msg) {
    const progress = progressReporter(msg.id, msg.total || 0);
    return walk((handle, entry) => {
      if (entry.type !== "file") return 0;
      return readMember(handle, entry, (bytes) => {
        progress(bytes.length);
        return false;
      });
    });
  },
  // Hands on the bytes of the entries whose indices are asked for, in archive order, no
  // further ahead of the page than WINDOW at the start of a member.
  async extract(msg) {
    const wanted = new Set(msg.indices);
    const progress = progressReporter(msg.id, msg.total || 0);
    const flow = { consumed: 0, wake: null };
    flows.set(msg.id, flow);
    let produced = 0;
    let left = wanted.size;
    const buffer = new Uint8Array(CHUNK);
    let filled = 0;
    const flush = () => {
      if (!filled) return;
      const data = buffer.slice(0, filled);
      postMessage({ id: msg.id, type: "chunk", data }, [data.buffer]);
      produced += filled;
      filled = 0;
    };
    try {
      const result = await walk(async (handle, entry) => {
        if (left === 0) return STOP;
        if (!wanted.has(entry.index) || entry.type !== "file") return 0;
        left--;
        while (produced - flow.consumed > WINDOW) await new Promise((wake) => (flow.wake = wake));
        postMessage({ id: msg.id, type: "begin", index: entry.index });
        const rc = readMember(handle, entry, (bytes) => {
          progress(bytes.length);
          for (let at = 0; at < bytes.length; ) {
            const n = Math.min(bytes.length - at, CHUNK - filled);
            buffer.set(bytes.subarray(at, at + n), filled);
            filled += n;
            at += n;
            if (filled === CHUNK) flush();
          }
          return false;
        });
        flush();
        postMessage({ id: msg.id, type: "end", index: entry.index, status: entry.status ?? null, rc });
        return rc;
      });
      return { error: result.error, complete: result.complete };
    } finally {
      flows.delete(msg.id);
    }
  },
  version() {
    return text(engine._kw_version());
  },
};

// Requests run one after another; only the page's notes of what it has taken come between.
const flows = new Map(); // request id -> { consumed, wake }
let queue = Promise.resolve();

async function run(msg) {
  try {
    await engineReady;
    const result = await ops[msg.op](msg);
    postMessage({ id: msg.id, type: "result", result });
  } catch (e) {
    postMessage({
      id: msg.id,
      type: "error",
      code: e.code || "KOVA_E_USAGE",
      message: e.message || String(e),
      missing: e.missing ?? null,
    });
  }
}

onmessage = (event) => {
  const msg = event.data;
  if (msg.op === "taken") {
    const flow = flows.get(msg.request);
    if (flow) {
      flow.consumed = msg.consumed;
      flow.wake?.();
    }
    return;
  }
  queue = queue.then(() => run(msg));
};
