/* The WebAssembly side of the web engine: libkova's handle driven from the worker's script.
 * Reads go through kova_io to the worker's positioned reads of the dropped files, and a
 * member's bytes are pushed to the worker block by block. 64-bit values cross to the script
 * as doubles (exact up to 2^53), since this toolchain splits 64-bit integers at the border. */
#include <emscripten.h>
#include <stdlib.h>
#include <string.h>

#include "kova.h"

EM_JS(double, kw_js_size, (int volume, const char* name),
      { return Module.kovaHost.size(volume, name); });
EM_JS(double, kw_js_read, (int volume, double offset, void* buf, size_t n),
      { return Module.kovaHost.read(volume, offset, buf, n); });
EM_JS(int, kw_js_sink, (const void* data, size_t n), { return Module.kovaHost.sink(data, n); });

static long long io_size(void* user, int volume, const char* name) {
  (void)user;
  return (long long)kw_js_size(volume, name);
}

static long long io_read_at(void* user, int volume, long long offset, void* buf, size_t n) {
  (void)user;
  return (long long)kw_js_read(volume, (double)offset, buf, n);
}

static int sink(void* user, const void* data, size_t n) {
  (void)user;
  return kw_js_sink(data, n);
}

/* The current entry, laid out for the script: numbers, then strings. */
static double fields[12];
static const char* strings[4];
static kova_entry entry;
static int open_code;

EMSCRIPTEN_KEEPALIVE kova_archive* kw_open(const char* password, int salvage, const char* name) {
  static kova_io io;
  io.struct_size = sizeof io;
  io.user = NULL;
  io.size = io_size;
  io.read_at = io_read_at;
  kova_options opt;
  memset(&opt, 0, sizeof opt);
  opt.struct_size = sizeof opt;
  opt.password = password && *password ? password : NULL;
  opt.salvage = salvage;
  opt.name = name;
  kova_archive* a = NULL;
  open_code = kova_open_io(&a, &io, &opt);
  if (open_code < 0 && a) {
    kova_close(a);
    a = NULL;
  }
  return a;
}

EMSCRIPTEN_KEEPALIVE int kw_open_code(void) {
  return open_code;
}

EMSCRIPTEN_KEEPALIVE int kw_next(kova_archive* a) {
  memset(&entry, 0, sizeof entry);
  entry.struct_size = sizeof entry;
  int rc = kova_next(a, &entry);
  if (rc != KOVA_OK) return rc;
  fields[0] = entry.type;
  fields[1] = entry.method;
  fields[2] = (double)entry.size;
  fields[3] = (double)entry.packed;
  fields[4] = entry.crc;
  fields[5] = entry.dos_date;
  fields[6] = entry.dos_time;
  fields[7] = entry.volume;
  fields[8] = (double)entry.offset;
  fields[9] = (double)entry.damage_size;
  fields[10] = (double)entry.raw_name_len;
  strings[0] = entry.path;
  strings[1] = entry.description;
  strings[2] = entry.method_name;
  strings[3] = entry.message;
  return rc;
}

EMSCRIPTEN_KEEPALIVE double* kw_fields(void) {
  return fields;
}
EMSCRIPTEN_KEEPALIVE const char** kw_strings(void) {
  return strings;
}
EMSCRIPTEN_KEEPALIVE const unsigned char* kw_raw_name(void) {
  return entry.raw_name;
}

EMSCRIPTEN_KEEPALIVE int kw_read(kova_archive* a) {
  return kova_read_to(a, sink, NULL);
}
EMSCRIPTEN_KEEPALIVE int kw_status(kova_archive* a) {
  return kova_status(a);
}
EMSCRIPTEN_KEEPALIVE const char* kw_description(kova_archive* a) {
  return kova_description(a);
}
EMSCRIPTEN_KEEPALIVE int kw_complete(kova_archive* a) {
  return kova_complete(a);
}
EMSCRIPTEN_KEEPALIVE const char* kw_error(kova_archive* a) {
  return kova_error(a);
}
EMSCRIPTEN_KEEPALIVE int kw_volumes(kova_archive* a) {
  return kova_volumes(a);
}
EMSCRIPTEN_KEEPALIVE void kw_close(kova_archive* a) {
  kova_close(a);
}
EMSCRIPTEN_KEEPALIVE const char* kw_version(void) {
  return kova_version();
}
