/*
 * Turns a single-volume archive into volume files. members walks the item stream from marker to
 * marker, stepping over each item's stored bytes, and records where every member's data lies.
 * splitVolumes uses that list to rewrite headers for sentinel continuation, then builds each
 * volume from a type-32 header, a table of filler and true headers, and its slice of the stream.
 * memberData and volumeNames help tests pick cuts and file names; addVolumes puts the volumes on a
 * MemoryDos.
 */
#include "support/volume_splitter.h"

#include <stdexcept>

namespace kova::testkit {

namespace {

constexpr size_t kHeaderSize = 29;
constexpr uint32_t kSentinel = 0x7FFFFFFF;

struct Member {
  size_t header;  // offset of its marker
  size_t first;   // data area [first, end)
  size_t end;
};

// Little-endian, as set16 and set32 write.
uint32_t get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

void set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void set32(Bytes& b, size_t at, uint32_t v) {
  set16(b, at, uint16_t(v));
  set16(b, at + 2, uint16_t(v >> 16));
}

// Field offsets in a 29-byte header.
constexpr size_t kStoredSize = 15;
constexpr size_t kDate = 19;
constexpr size_t kTime = 21;
constexpr size_t kCrc = 23;

bool isMember(uint8_t type) {
  return (type >= 2 && type <= 3) || (type >= 8 && type <= 10);
}

// Every member of the stream, directories walked into.
std::vector<Member> members(const Bytes& a) {
  std::vector<Member> out;
  size_t pos = 0;
  // A tail shorter than marker and type ends the walk without error.
  while (pos + 2 <= a.size()) {
    if (a[pos] != 0x1A) throw std::invalid_argument("volume splitter: no marker");
    uint8_t type = a[pos + 1];
    if (type == 0) break;
    // Type 31 is two bytes with no header behind them.
    if (type == 31) {
      pos += 2;
      continue;
    }
    if (pos + kHeaderSize > a.size()) throw std::invalid_argument("volume splitter: cut header");
    // Type 30 is stepped over as a bare header with no data area.
    if (type == 30) {
      pos += kHeaderSize;
      continue;
    }
    size_t first = pos + kHeaderSize;
    // Other items with data are skipped by their stored size but only members are recorded.
    size_t end = first + get32(a, pos + kStoredSize);
    if (isMember(type)) out.push_back({pos, first, end});
    pos = end;
  }
  return out;
}

// Fillers carry a numbered name and arbitrary size and crc, so each differs from any true header.
Bytes filler(uint16_t i) {
  HeaderFields h;
  h.name = "FILLER" + std::to_string(i);
  h.storedSize = 0x5A5A5A5A;
  h.crc = 0x5A5A;
  return encodeHeader(h);
}

}  // namespace

std::vector<Bytes> splitVolumes(const Bytes& archive, const VolumeSplit& split) {
  const std::vector<size_t>& cuts = split.cuts;
  // Equal cuts pass the check and give a volume with no stream bytes.
  for (size_t i = 0; i < cuts.size(); ++i)
    if (cuts[i] > archive.size() || (i > 0 && cuts[i] < cuts[i - 1]))
      throw std::invalid_argument("volume splitter: cuts out of order");
  size_t count = cuts.size() + 1;
  // Headers are rewritten in this copy; `archive` stays as it was, so true headers are read from
  // it.
  Bytes stream = archive;
  // The true header that each volume's table carries, if any.
  std::vector<Bytes> entries(count);
  if (split.sentinel) {
    std::vector<Member> all = members(archive);
    for (size_t i = 0; i < cuts.size(); ++i) {
      size_t cut = cuts[i];
      for (const Member& m : all) {
        // A header that ends its volume keeps its real size: the scanner needs a byte
        // behind a header before it reads it, so it changes volumes before it could see
        // the sentinel.
        if (cut <= m.first || cut >= m.end) continue;
        // The header that leads up to this cut: the member's own in the stream, or the true
        // header in this volume's table when an earlier cut fell into the member too.
        bool cutBefore = i > 0 && cuts[i - 1] > m.first;
        // Example: member data [100, 400), cuts 200 and 300. At 200 the stream header gets the
        // sentinel and entries[1] a true header of size 200. At 300 an earlier cut lies in the
        // member, so entries[1] gets the sentinel and entries[2] a true header of size 100.
        Bytes& lead = cutBefore ? entries[i] : stream;
        size_t at = cutBefore ? 0 : m.header;
        Bytes truth(archive.begin() + long(m.header), archive.begin() + long(m.header) + 29);
        set32(truth, kStoredSize, uint32_t(m.end - cut));
        set32(lead, at + kStoredSize, kSentinel);
        // The crc field holds the true header's index in the next table, which is entriesBefore
        // because the fillers come first.
        set16(lead, at + kCrc, split.entriesBefore);
        // Only the header in the stream loses date and time; a header in a table keeps the
        // original ones.
        if (!cutBefore) {
          set16(lead, at + kDate, 0);
          set16(lead, at + kTime, 0);
        }
        entries[i + 1] = truth;
      }
    }
  }

  std::vector<Bytes> volumes(count);
  for (size_t k = 0; k < count; ++k) {
    // Volume k carries stream bytes [cuts[k-1], cuts[k]); the last runs to the stream's end.
    size_t from = k == 0 ? 0 : cuts[k - 1];
    size_t to = k < cuts.size() ? cuts[k] : stream.size();
    Bytes table;
    if (k > 0) {
      // One counter across both filler runs keeps every filler name in a table distinct.
      uint16_t n = 0;
      for (uint16_t i = 0; i < split.entriesBefore; ++i) {
        Bytes f = filler(n++);
        table.insert(table.end(), f.begin(), f.end());
      }
      table.insert(table.end(), entries[k].begin(), entries[k].end());
      for (uint16_t i = 0; i < split.entriesAfter; ++i) {
        Bytes f = filler(n++);
        table.insert(table.end(), f.begin(), f.end());
      }
    }
    Bytes& v = volumes[k];
    if (k == 0) v = split.prefix;
    // The whole file's length. Example: no prefix, first cut at 500: 29 + 0 + 500 = 529.
    size_t size = v.size() + kHeaderSize + table.size() + (to - from);
    HeaderFields h;
    h.type = 32;
    h.name = std::to_string(k + 1);
    h.storedSize = uint32_t(table.size());
    auto limit = split.limits.find(k);
    // A limit given for a volume is written as is, 0 included.
    h.originalSize = limit != split.limits.end() ? limit->second : uint32_t(size);
    Bytes header = encodeHeader(h);
    v.insert(v.end(), header.begin(), header.end());
    v.insert(v.end(), table.begin(), table.end());
    v.insert(v.end(), stream.begin() + long(from), stream.begin() + long(to));
  }
  return volumes;
}

std::pair<size_t, size_t> memberData(const Bytes& archive, std::string_view name) {
  for (const Member& m : members(archive)) {
    // The name starts two bytes into the header and is read up to its zero byte; only its first 13
    // characters are compared.
    std::string stored(reinterpret_cast<const char*>(&archive[m.header + 2]));
    if (stored.substr(0, 13) == name) return {m.first, m.end};
  }
  throw std::invalid_argument("volume splitter: no member " + std::string(name));
}

// Example: BACKUP, .ZUT, 3 gives BACKUP.ZUT, BACKUP2.ZUT, BACKUP3.ZUT; DATAFILE with number 2
// makes 9 characters and throws.
std::vector<std::string> volumeNames(std::string_view base, std::string_view ext, size_t count) {
  std::vector<std::string> names;
  for (size_t k = 1; k <= count; ++k) {
    std::string number = k == 1 ? "" : std::to_string(k);
    if (base.size() + number.size() > 8)
      throw std::invalid_argument("volume splitter: name would be shortened");
    names.push_back(std::string(base) + number + std::string(ext));
  }
  return names;
}

void addVolumes(dos::MemoryDos& dos, const std::vector<std::string>& names,
                const std::vector<Bytes>& volumes) {
  // names.at throws when there are fewer names than volumes.
  for (size_t k = 0; k < volumes.size(); ++k) dos.addFile(names.at(k), volumes[k]);
}

}  // namespace kova::testkit
