// KOVA for web applications: open ZUT archives (single files, self-extracting files, sets of
// volumes) from File or Blob objects, list, test and read them. The engine runs in a worker
// and reads the files piece by piece, so archives of any size stay on disk.
//
//   import { openArchive } from "./kova.mjs";
//   const arc = await openArchive(fileOrFiles, { password, salvage });
//   const entries = await arc.entries();
//   const bytes = await arc.read(entries.find((e) => e.type === "file"));
//   const report = await arc.test();
//   await arc.close();
//
// Failures reject with an Error whose code is the C API's code name ("KOVA_E_VOLUME"...).
import WORKER_SOURCE from "kova:worker-source";
import { makeZip } from "client-zip";
import { dosDateTime } from "./common.js";

export { dosDateTime };

export class KovaError extends Error {
  constructor(code, message, extra = {}) {
    super(message);
    this.name = "KovaError";
    this.code = code;
    Object.assign(this, extra);
  }
}

const cancelled = () => new KovaError("KOVA_E_CANCELLED", "Cancelled.");

let workerURL = null;
function startWorker(url) {
  if (url) return new Worker(url);
  workerURL ??= URL.createObjectURL(new Blob([WORKER_SOURCE], { type: "text/javascript" }));
  return new Worker(workerURL);
}

// One worker with the archive's files; a cancelled request ends it, and the next request
// starts a new one.
class Engine {
  constructor(open, workerURL) {
    this.open = open;
    this.workerURL = workerURL;
    this.worker = null;
    this.nextId = 1;
    this.pending = new Map();
    this.closed = false;
  }

  start() {
    const worker = startWorker(this.workerURL);
    worker.onmessage = (event) => {
      const msg = event.data;
      const p = this.pending.get(msg.id);
      if (!p) return;
      if (msg.type === "result") {
        this.pending.delete(msg.id);
        p.resolve(msg.result);
      } else if (msg.type === "error") {
        this.pending.delete(msg.id);
        p.reject(new KovaError(msg.code, msg.message, { missing: msg.missing }));
      } else {
        p.onEvent?.(msg);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      this.fail(new KovaError("KOVA_E_USAGE", `The engine failed: ${event.message || "unknown error"}`));
    };
    this.worker = worker;
    this.ready = this.send({ ...this.open, op: "open" });
    return this.ready;
  }

  fail(error) {
    this.worker?.terminate();
    this.worker = null;
    for (const p of this.pending.values()) p.reject(error);
    this.pending.clear();
  }

  send(msg, onEvent, onId) {
    const id = this.nextId++;
    onId?.(id);
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onEvent });
      this.worker.postMessage({ ...msg, id });
    });
  }

  // A note to the worker that belongs to no request.
  post(msg) {
    this.worker?.postMessage(msg);
  }

  async request(msg, { onEvent, signal, onId } = {}) {
    if (this.closed) throw new KovaError("KOVA_E_USAGE", "The archive is closed.");
    if (signal?.aborted) throw cancelled();
    if (!this.worker) await this.start();
    else await this.ready;
    // close(), or another call's cancel, may have ended the worker meanwhile.
    if (this.closed) throw new KovaError("KOVA_E_USAGE", "The archive is closed.");
    if (!this.worker) return this.request(msg, { onEvent, signal, onId });
    if (signal?.aborted) throw cancelled();
    if (!signal) return this.send(msg, onEvent, onId);
    const onAbort = () => this.fail(cancelled());
    signal.addEventListener("abort", onAbort, { once: true });
    try {
      return await this.send(msg, onEvent, onId);
    } finally {
      signal.removeEventListener("abort", onAbort);
    }
  }

  close() {
    this.closed = true;
    this.fail(new KovaError("KOVA_E_USAGE", "The archive is closed."));
  }
}

function asFiles(input) {
  const list = input instanceof Blob ? [input] : Array.from(input ?? []);
  if (!list.length || !list.every((f) => f instanceof Blob))
    throw new KovaError("KOVA_E_USAGE", "Give a File or Blob, or a list of them.");
  const files = list.map((f, i) => (f instanceof File ? f : new File([f], i ? `ARCHIVE${i + 1}.ZUT` : "ARCHIVE.ZUT")));
  // The volumes of a set go in by name: BACKUP.ZUT, BACKUP2.ZUT, BACKUP3.ZUT.
  return files.sort((a, b) => {
    const x = a.name.toUpperCase();
    const y = b.name.toUpperCase();
    return x < y ? -1 : x > y ? 1 : 0;
  });
}

// A stream's bytes as a Blob. Response.blob() alone turns the stream's own failure (a
// missing volume, say) into a TypeError "Failed to fetch" that has no code.
export async function streamBlob(stream) {
  let failure = null;
  const reader = stream.getReader();
  const watched = new ReadableStream({
    async pull(controller) {
      try {
        const { value, done } = await reader.read();
        if (done) controller.close();
        else controller.enqueue(value);
      } catch (e) {
        failure = e;
        controller.error(e);
      }
    },
    cancel: (reason) => reader.cancel(reason),
  });
  try {
    return await new Response(watched).blob();
  } catch (e) {
    throw failure ?? e;
  }
}

const totalSize = (entries) => entries.reduce((n, e) => n + (e.type === "file" ? e.size : 0), 0);

function progressEvents(onProgress) {
  return onProgress && ((msg) => msg.type === "progress" && onProgress({ done: msg.done, total: msg.total }));
}

function damagedError(entry, status, extra) {
  const what = { crc: "failed its CRC check", undecodable: "could not be decoded", cut: "is cut short" }[status];
  return new KovaError("KOVA_E_DAMAGED", `${entry.path} ${what || "is damaged"}.`, { status, ...extra });
}

// The DOS date of an entry as a local Date (ZIP files keep local times as DOS did).
export function entryDate(entry) {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)$/.exec(entry.modified || "");
  if (!m) return new Date(1980, 0, 1);
  const d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  return isNaN(d) ? new Date(1980, 0, 1) : d;
}

// One member's bytes as they arrive from the worker, handed to a stream as it is read;
// taken(n, atEnd) learns what was read.
function memberQueue(entry, taken) {
  const chunks = [];
  let wake = null;
  let ended = false;
  let error = null;
  let resolve;
  let reject;
  const status = new Promise((a, b) => ((resolve = a), (reject = b)));
  status.catch(() => {});
  const stream = new ReadableStream(
    {
      async pull(controller) {
        while (!chunks.length && !ended && !error) await new Promise((r) => (wake = r));
        if (chunks.length) {
          const chunk = chunks.shift();
          taken(chunk.length, false);
          controller.enqueue(chunk);
        } else if (error) controller.error(error);
        else {
          taken(0, true);
          controller.close();
        }
      },
      cancel() {
        drop();
      },
    },
    { highWaterMark: 0 },
  );
  // What nobody will read counts as taken, so that the worker goes on.
  const drop = () => {
    const n = chunks.reduce((sum, c) => sum + c.length, 0);
    chunks.length = 0;
    taken(n, true);
  };
  const notify = () => {
    wake?.();
    wake = null;
  };
  return {
    entry,
    stream,
    status,
    put(chunk) {
      chunks.push(chunk);
      notify();
    },
    end(s) {
      ended = true;
      resolve(s);
      notify();
    },
    fail(e) {
      error = e;
      reject(e);
      notify();
    },
    drop,
  };
}

export class KovaArchive {
  constructor(engine, files, listing, options) {
    this._engine = engine;
    this._listing = listing;
    this.files = files;
    this.name = files[0].name;
    this.options = options;
    this.description = listing.description;
    this.volumes = listing.volumes;
    this.complete = listing.complete;
    // The failure that ended the listing early, or null.
    this.error = listing.error && new KovaError(listing.error.code, listing.error.message, { missing: listing.error.missing });
  }

  // The items in archive order; rejects when the listing ended on a failure (the error's
  // "entries" holds the items before it).
  async entries() {
    if (this._engine.closed) throw new KovaError("KOVA_E_USAGE", "The archive is closed.");
    const entries = this._listing.entries.map((e) => ({ ...e }));
    if (this.error) throw Object.assign(new KovaError(this.error.code, this.error.message, { missing: this.error.missing }), { entries });
    return entries;
  }

  // Every member decoded and checked, nothing kept: the entries with "status", "complete",
  // "volumes", "description" and "error" (null, or the failure that ended the walk).
  async test({ signal, onProgress } = {}) {
    const total = totalSize(this._listing.entries);
    const r = await this._engine.request({ op: "test", total }, { signal, onEvent: progressEvents(onProgress) });
    return { ...r, error: r.error && new KovaError(r.error.code, r.error.message, { missing: r.error.missing }) };
  }

  // The members among entries (file entries; others are passed over) one by one in archive
  // order, each as { entry, stream, status }: its bytes as a stream (read it before asking
  // for the next member) and a promise of its status. A failure that ends the walk ends the
  // iteration with it.
  async *memberStreams(entries, { signal, onProgress } = {}) {
    // An entry made elsewhere is known by its path.
    const known = (e) => (Number.isInteger(e?.index) ? e : this._listing.entries.find((x) => x.type === "file" && x.path === e?.path));
    const files = entries.map(known).filter((e) => e && e.type === "file");
    if (!files.length) return;
    const byIndex = new Map(files.map((e) => [e.index, e]));
    const queue = [];
    let wake = null;
    const push = (item) => {
      queue.push(item);
      wake?.();
    };
    let current = null;
    const progress = progressEvents(onProgress);
    // What the consumer has read, told to the worker, which keeps no more than a window
    // ahead of it.
    let request = 0;
    let consumed = 0;
    let told = 0;
    const taken = (n, force) => {
      consumed += n;
      if (force || consumed - told >= 4 << 20) {
        told = consumed;
        this._engine.post({ op: "taken", request, consumed });
      }
    };
    // Leaving the loop early stops the worker's walk too.
    const stop = new AbortController();
    const forward = () => stop.abort();
    signal?.addEventListener("abort", forward, { once: true });
    if (signal?.aborted) stop.abort();
    let finished = false;
    const done = this._engine
      .request(
        { op: "extract", indices: [...byIndex.keys()], total: totalSize(files) },
        {
          signal: stop.signal,
          onId: (id) => (request = id),
          onEvent: (msg) => {
            if (msg.type === "begin") {
              current = memberQueue(byIndex.get(msg.index), taken);
              push({ member: current });
            } else if (msg.type === "chunk") current.put(msg.data);
            else if (msg.type === "end") {
              if (msg.rc < 0) return; // the walk's failure follows
              current.end(msg.status);
              current = null;
            } else progress?.(msg);
          },
        },
      )
      .then(
        // A walk that ended on a failure fails the member it cut off with that failure too.
        ({ error: e }) => push(e ? { error: new KovaError(e.code, e.message, { missing: e.missing }) } : { result: true }),
        (error) => push({ error }),
      )
      .finally(() => {
        // A member cut off by a failure or a cancel fails with it.
        current?.fail(queue.find((i) => i.error)?.error || cancelled());
      });
    try {
      for (;;) {
        while (!queue.length) await new Promise((r) => (wake = r));
        const item = queue.shift();
        if (item.error) {
          finished = true;
          throw item.error;
        }
        if (item.result) {
          finished = true;
          return;
        }
        const { entry, stream, status } = item.member;
        yield { entry, stream, status };
        item.member.drop();
      }
    } finally {
      if (!finished) stop.abort();
      signal?.removeEventListener("abort", forward);
      await done;
    }
  }

  // The members as { entry, blob, status }, one by one in archive order.
  async *members(entries, options) {
    for await (const m of this.memberStreams(entries, options)) {
      const blob = await streamBlob(m.stream);
      yield { entry: m.entry, blob, status: await m.status };
    }
  }

  // One file entry's bytes as a Blob; without salvage a damaged member rejects with
  // KOVA_E_DAMAGED (the error's "blob" holds what could be decoded).
  async blob(entry, options) {
    for await (const m of this.members([entry], options)) {
      if (m.status !== "ok" && !this.options.salvage) throw damagedError(entry, m.status, { blob: m.blob });
      return m.blob;
    }
    throw new KovaError("KOVA_E_USAGE", "No such member in this archive.");
  }

  // One file entry's bytes.
  async read(entry, options) {
    try {
      return new Uint8Array(await (await this.blob(entry, options)).arrayBuffer());
    } catch (e) {
      if (e.blob) e.bytes = new Uint8Array(await e.blob.arrayBuffer());
      throw e;
    }
  }

  // One file entry's bytes as a stream, handed on as they are decoded; without salvage a
  // damaged member ends the stream with a KOVA_E_DAMAGED error.
  stream(entry, options) {
    const members = this.memberStreams([entry], options);
    const salvage = this.options.salvage;
    let reader = null;
    let member = null;
    return new ReadableStream({
      async pull(controller) {
        try {
          if (!reader) {
            const next = await members.next();
            if (next.done) throw new KovaError("KOVA_E_USAGE", "No such member in this archive.");
            member = next.value;
            reader = member.stream.getReader();
          }
          const { value, done } = await reader.read();
          if (!done) return controller.enqueue(value);
          const status = await member.status;
          if (status !== "ok" && !salvage) throw damagedError(entry, status);
          controller.close();
          await members.return();
        } catch (e) {
          controller.error(e);
          await members.return().catch(() => {});
        }
      },
      async cancel() {
        await members.return().catch(() => {});
      },
    });
  }

  // A ZIP file (a stream, members stored since they are unpacked already, Zip64 when needed)
  // of the given entries, folders and dates kept; damaged members go in as decoded and are
  // reported through onDamaged(entry, status).
  zipStream(entries, { signal, onProgress, onDamaged } = {}) {
    const self = this;
    async function* inputs() {
      const sorted = [...entries].sort((a, b) => a.index - b.index);
      const members = self.memberStreams(sorted, { signal, onProgress });
      let last = null;
      const report = async () => {
        if (!last) return;
        const status = await last.status;
        if (status !== "ok") onDamaged?.(last.entry, status);
        last = null;
      };
      try {
        for (const e of sorted) {
          if (e.type === "directory") yield { name: e.path + "/", lastModified: entryDate(e) };
          if (e.type !== "file") continue;
          const { value: m, done } = await members.next();
          if (done) break;
          await report();
          last = m;
          yield { name: m.entry.path, lastModified: entryDate(m.entry), input: m.stream };
        }
        await report();
      } finally {
        await members.return();
      }
    }
    return makeZip(inputs());
  }

  async zip(entries, options) {
    return streamBlob(this.zipStream(entries, options));
  }

  async close() {
    this._engine.close();
  }
}

// Opens an archive: a File or Blob, or a list of them for a set of volumes (put in order by
// their names). Options: password, salvage, workerURL (the separate worker file, for pages
// whose Content-Security-Policy forbids blob: workers).
export async function openArchive(input, { password = "", salvage = false, workerURL = null } = {}) {
  const files = asFiles(input);
  const options = { password: password || "", salvage: !!salvage };
  const engine = new Engine({ files, ...options }, workerURL);
  let listing;
  try {
    listing = await engine.start();
  } catch (e) {
    engine.close();
    throw e;
  }
  return new KovaArchive(engine, files, listing, options);
}
