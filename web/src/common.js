// What the worker and the module share: the C API's code names and the entry objects, whose
// fields are named and written as in the command line's JSON document.

export const CODE_NAMES = {
  "-1": "KOVA_E_IO",
  "-2": "KOVA_E_NOT_ARCHIVE",
  "-3": "KOVA_E_FORMAT",
  "-4": "KOVA_E_VOLUME",
  "-5": "KOVA_E_DAMAGED",
  "-6": "KOVA_E_WRITE",
  "-7": "KOVA_E_USAGE",
  "-8": "KOVA_E_NOMEM",
  "-9": "KOVA_E_CANCELLED",
  "-10": "KOVA_E_UNSUPPORTED",
};

const TYPES = { 1: "file", 2: "directory", 3: "damage" };

const pad = (n, w = 2) => String(n).padStart(w, "0");

// The stored DOS date and time as they are, "YYYY-MM-DDTHH:MM:SS".
export function dosDateTime(date, time) {
  return (
    `${pad(1980 + (date >> 9), 4)}-${pad((date >> 5) & 15)}-${pad(date & 31)}` +
    `T${pad(time >> 11)}:${pad((time >> 5) & 63)}:${pad((time & 31) * 2)}`
  );
}

// f: type, method, size, packed, crc, date, time, volume, offset, damage size (see glue.c).
// A damage entry of size 0 (damage read past) has the message the JSON document gives it.
export function entryFromFields(index, f, path, description, methodName, message) {
  const type = TYPES[f[0]] || "unknown";
  if (type === "damage") {
    const entry = { index, type, offset: f[8], size: f[9], volume: f[7] };
    if (message != null) entry.message = message;
    return entry;
  }
  // A folder's path is written without a closing "/", as in the JSON document.
  if (type === "directory" && path && path.endsWith("/")) path = path.slice(0, -1);
  const entry = { index, type, path, description };
  if (type === "file") {
    entry.method = f[1];
    entry.methodName = methodName;
    entry.size = f[2];
    entry.packed = f[3];
    entry.crc = f[4].toString(16).toUpperCase().padStart(4, "0");
  }
  entry.modified = f[5] || f[6] ? dosDateTime(f[5], f[6]) : null;
  entry.volume = f[7];
  entry.offset = f[8];
  return entry;
}
