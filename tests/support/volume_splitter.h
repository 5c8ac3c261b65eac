// Cuts a finished single-volume archive into a multi-volume set, as a ZUT archiver spreads
// an archive over disks, and names the volume files.
//
//   splitVolumes  the volume files' bytes for the chosen cut points.
//   memberData    where a member's data area lies in the single-volume archive.
//   volumeNames   BACKUP.ZUT, BACKUP2.ZUT, ... for short base names.
//   addVolumes    puts the files on an in-memory drive.
//
// Example, a member cut in the middle and continued through the size sentinel:
//   Bytes arc = ArchiveWriter().stored("A.TXT", text).end().bytes();
//   auto [first, last] = memberData(arc, "A.TXT");
//   auto vols = splitVolumes(arc, {.cuts = {(first + last) / 2}, .sentinel = true});
//   addVolumes(dos, volumeNames("BACKUP", ".ZUT", vols.size()), vols);
//
// Layout: the first volume is `prefix`, the type-32 item named "1" (empty table, limit =
// the volume's size), then the stream up to the first cut. Every later volume k is the
// type-32 header named k, its continuation table, then the stream up to the next cut (the
// last one to the end marker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/memory.h"
#include "support/archive_writer.h"

namespace kova::testkit {

struct VolumeSplit {
  // Offsets into the single-volume archive at which each volume but the last ends,
  // ascending. A cut may fall anywhere: inside a header, a member, an info item.
  std::vector<size_t> cuts = {};
  // A member (types 2, 3, 8, 9, 10) whose data a cut falls into (at least one byte of it
  // before the cut, as an archiver writes it) carries the size sentinel
  // 0x7FFFFFFF and, in fileCrc, the index of its true header in the next volume's table;
  // that true header's storedSize counts the member's bytes behind the table (or is the
  // sentinel again when the next cut falls into the member too). The cut header gets date
  // and time 0, so that only the true header can give the right ones. Without this flag
  // every header keeps its real storedSize.
  bool sentinel = false;
  // Filler entries in every later volume's table, before and after the true header (or
  // alone when there is none), so that neither the index nor the table length is trivial.
  uint16_t entriesBefore = 0;
  uint16_t entriesAfter = 0;
  // Bytes in front of the first volume (a self-extracting program); its limit counts them.
  Bytes prefix = {};
  // Limits written instead of the real ones, by volume index from 0 (0 means no limit).
  std::map<size_t, uint32_t> limits = {};
};

std::vector<Bytes> splitVolumes(const Bytes& archive, const VolumeSplit& split);

// [first, end) of the data area of the member with this name (the first one found).
std::pair<size_t, size_t> memberData(const Bytes& archive, std::string_view name);

// base + ext, then base + "2" + ext, ...; base and number together must fit in 8 characters.
std::vector<std::string> volumeNames(std::string_view base, std::string_view ext, size_t count);

void addVolumes(dos::MemoryDos& dos, const std::vector<std::string>& names,
                const std::vector<Bytes>& volumes);

}  // namespace kova::testkit
