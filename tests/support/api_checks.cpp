/*
 * Replays one fuzz input against the C API. The first byte picks the options and the reading
 * style, and the rest is opened as an in-memory archive. Each item is checked for type, damage and
 * path. Each member is read in the chosen way, and any allocation after the first read is counted.
 * After the walk, the final code is checked to make sure it repeats.
 */
#include "support/api_checks.h"

#include <cstring>
#include <vector>

#include "kova.h"
#include "support/allocation_count.h"

namespace kova::testkit {

namespace {

// Returns true only for a relative path with no "." or ".." part, no backslash and no control
// character: "a/../b" fails on its "..", while "" and "a//b" pass.
bool pathSafe(const char* path) {
  if (path == nullptr || path[0] == '/') return false;
  const char* part = path;
  for (const char* c = path;; ++c) {
    if (*c == '/' || *c == 0) {
      size_t n = size_t(c - part);
      if ((n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.')) return false;
      if (*c == 0) return true;
      part = c + 1;
    } else if (*c == '\\' || uint8_t(*c) < 0x20) {
      return false;
    }
  }
}

int discard(void*, const void*, size_t) {
  return 0;
}

}  // namespace

std::string checkApi(const uint8_t* data, size_t size) {
  // Empty input gives mode 0 and an archive of length 0, so no byte past the data is read.
  uint8_t mode = size > 0 ? data[0] : 0;
  const uint8_t* archive = size > 0 ? data + 1 : data;
  size_t length = size > 0 ? size - 1 : 0;
  kova_options o{};
  o.struct_size = sizeof o;
  o.salvage = mode & 1;
  o.password = mode & 2 ? "KOVA" : nullptr;
  o.pattern = mode & 4 ? "*.TXT" : nullptr;
  int reading = (mode >> 3) & 3;  // 0: pull 1 byte, 1: pull 4096, 2: push, 3: none
  bool halfway = mode & 0x20;

  kova_archive* a = nullptr;
  int rc = kova_open_memory(&a, archive, length, &o);
  if (rc != KOVA_OK) {
    if (rc >= 0) return "open gave a positive code";
    if (a != nullptr) return "a failed open left a handle";
    return "";
  }
  kova_entry e{};
  e.struct_size = sizeof e;
  std::vector<uint8_t> buffer(4096);
  bool readOnce = false;
  std::string fault;
  // Each item takes at least the two bytes of a marker and a type, each damaged range one.
  size_t bound = 2 * length + 16;
  for (size_t steps = 0;; ++steps) {
    if (steps > bound) {
      fault = "the walk does not end";
      break;
    }
    rc = kova_next(a, &e);
    if (rc != KOVA_OK) break;
    if (e.type != KOVA_FILE && e.type != KOVA_DIRECTORY && e.type != KOVA_DAMAGE) {
      fault = "an entry of no known type";
      break;
    }
    if (e.type == KOVA_DAMAGE && !o.salvage) {
      fault = "damage reported without salvage";
      break;
    }
    if (e.type != KOVA_DAMAGE && !pathSafe(e.path)) {
      fault = std::string("a path that leaves its folder: ") + e.path;
      break;
    }
    if (e.type != KOVA_FILE || reading == 3) continue;
    // Counting starts only on the member after the first read, so allocations made by that first
    // read are allowed. Every later `kova_next` and read is counted until the walk ends.
    if (readOnce && !allocations::counting) {
      allocations::counted = 0;
      allocations::counting = true;
    }
    long long total = 0, n = 0;
    // Push reads are used only when the member is read whole; with bit 5 set, mode 2 falls through
    // to pull reads of 4096 bytes.
    if (reading == 2 && !halfway) {
      n = kova_read_to(a, discard, nullptr);
    } else {
      size_t want = reading == 0 ? 1 : buffer.size();
      while ((n = kova_read(a, buffer.data(), want)) > 0) {
        total += n;
        // For a member of 5000 bytes read 4096 at a time, the loop stops after the first read,
        // since 4096 is at least 2500.
        if (halfway && total >= (long long)(e.size / 2)) break;
      }
    }
    readOnce = true;
    // A negative read result becomes `rc`, so the checks below treat it as a failed handle.
    if (n < 0) {
      rc = int(n);
      break;
    }
  }
  allocations::counting = false;
  if (fault.empty() && allocations::counted != 0) fault = "allocated after the first read";
  if (fault.empty() && rc == KOVA_OK) fault = "the walk stopped on an item";
  // Without salvage, an end is accepted only if `kova_complete` reports the archive as whole.
  if (fault.empty() && rc == KOVA_END && !o.salvage && !kova_complete(a))
    fault = "an end without salvage and without the end marker";
  if (fault.empty()) {
    // One more call after the walk: an end must give `KOVA_END` again, and a failure must give the
    // same negative code.
    int again = kova_next(a, &e);
    if (rc == KOVA_END && again != KOVA_END) fault = "the end did not stay the end";
    if (rc < 0 && again != rc) fault = "a failed handle did not stay failed";
  }
  kova_close(a);
  return fault;
}

}  // namespace kova::testkit
