// Salvage (switch r): the walk from item to item that goes on past damage.
//
//   nextItem            nextHeader's walk while salvaging; returns what nextHeader returns.
//   lookInsideDamaged   after a member came out damaged: when a plausible item begins inside
//                       its data, the member really ended there (its size was wrong, or
//                       bytes were lost in it), and the walk goes on from that item. In a
//                       set, inside its data in the volume where they end.
//   cutBackMember       with resumeBehindMember: the member's file written again from its
//                       data before the item found inside them, so that each byte of the
//                       archive goes into one file at most.
//   volumeEndsEarly     a volume of a set ends before its limit: reported, and the walk reads
//                       on in the next volume, behind its continuation table.
//
// Where the plain walk stops with a problem, this one passes over the damage to the next
// plausible item and reports the bytes it passed over: a bad marker, a type KOVA cannot
// read, a name that is empty, unsafe or has no NUL, an item whose size runs past the end of
// the file, junk or lost bytes between items. Every scan step moves forward, so the work
// stays linear in the size of the archive.
//
// An item in sequence (where the one before it ended) is taken when its marker and type are
// right, and for a member or a folder its name (other items' name fields are read as
// extraction reads them). Its size is then checked against what follows: when the size runs past
// the end of the file, or the item where it ends is not plausible, the walk looks ahead for
// the first plausible item behind the header's first byte (one inside the header: the header
// was cut short by lost bytes, and is passed over). Found before the size's end, that item is
// where the damaged one really ends (a member is read up to there); found behind it, or not
// at all, the damage lies behind the item and is passed over when the walk gets there; a
// member whose size runs past the end of the file with nothing behind it is the last of a
// cut archive and is read up to the end.
//
// Plausible, for an item the scan finds:
//   - the marker 0x1A and a type the program knows (not one it cannot read);
//   - a name field with its NUL within 13 bytes and no control code, separator or drive
//     before it; members and directories have a name that is neither empty, "." nor "..";
//   - a stored size that fits in what is left of the file (in a volume set, a member or a
//     directory may run on into the later volumes, as far as their files reach, or carry the
//     size sentinel); not a type that is passed over unread;
//   - for an info item, a first record that fits in it; for a directory, room for its end;
//   - and behind it (behind a directory's header, for a directory) the end of the file, or an
//     item whose marker, type and name are right as above; where damage lies behind it, in a
//     single file, its own data decide: a member with a DOS date and time (or none) whose
//     trial decode into nothing meets no damage,
//     uses up its size and gives its CRC (trials read at most 1 MiB more than the walk has
//     passed: linear on a crafted file), a directory's end stands where its size says or a
//     plausible item begins within 4096 bytes behind its header;
//   - an end marker only at the end of the file, or followed by nothing but the padding of a
//     transfer program (bytes 0x1A or 0x00); a directory end only inside a directory.
//
// Directories stay sound: a directory end that was lost is taken where its directory's size
// says the directory ends (only when the walk lost its place inside the directory), and one
// without its directory is ignored.
#pragma once

#include <cstdint>

namespace kova {
struct Engine;
}

namespace kova::reader {

constexpr uint16_t kMaxOpenDirectories = 128;  // deeper than outputPath's room allows

struct Salvage {
  // The current file's length, read once per volume.
  uint32_t fileSize = 0;
  uint16_t fileSizeVolume = 0xFFFF;
  // Where each open directory ends, by its size (0xFFFFFFFF: not known, in a set).
  uint16_t depth = 0;
  uint32_t directoryEnds[kMaxOpenDirectories] = {};
  // How often the walk lost its place (passed over bytes, or found an item somewhere its
  // size did not say), and how often it had when each open directory began: a directory
  // is closed by its size only when the walk lost its place inside it, so that a size an
  // archiver left wrong does no harm to an intact archive.
  uint32_t losses = 0;
  // Headers whose size the walk read up to the next item instead (the summary counts them).
  uint32_t mended = 0;
  uint32_t lossesAtBegin[kMaxOpenDirectories] = {};
  // A scan behind an end marker: the data end with the current volume's.
  uint8_t stayInVolume = 0;
  // The data of the member last returned: where they begin in the volume they begin in, and
  // (in a single file) their length.
  uint8_t memberKnown = 0;
  uint16_t memberVolume = 0;
  uint32_t memberStart = 0;
  uint32_t memberLength = 0;
  // Where the current volume's data begin, behind its table.
  uint32_t volumeDataStart = 0;
  // A damaged member in which an item was found: its data reached claimedEnd (in volume
  // claimedVolume), the item found begins at innerItem; cutBack: its data began in this
  // volume, so that it can be decoded again up to the item alone.
  uint16_t claimedVolume = 0xFFFF;
  uint32_t claimedEnd = 0;
  uint32_t innerItem = 0;
  uint8_t cutBack = 0;
  // A resync under way, from this offset of the current volume.
  uint8_t resyncing = 0;
  uint32_t resyncFrom = 0;
  // Scans stop at this offset.
  uint32_t scanLimit = 0xFFFFFFFF;
  // What the volumes behind volume laterFor hold (laterVolumeBytes), once per volume.
  uint16_t laterFor = 0xFFFF;
  uint64_t laterBytes = 0;
  // Trial decodes of members a scan found: the bytes read so far, and the last one taken.
  uint64_t trialSpent = 0;
  uint32_t confirmedAt = 0xFFFFFFFF;
  uint32_t rejectedAt = 0xFFFFFFFF;
};

int nextItem(Engine& p);
bool lookInsideDamaged(Engine& p);
// After lookInsideDamaged found an item: positions the input at the member's data with only
// the bytes before that item left, so that its file can be written again without the bytes
// the item's own member takes. False where that cannot be done (its data began in an
// earlier volume). resumeBehindMember then puts the walk on the item again.
bool cutBackMember(Engine& p);
void resumeBehindMember(Engine& p);
// A volume file ends before its limit, or its header or table runs past it: reported; the
// walk goes on with the next volume.
void volumeEndsEarly(Engine& p);

}  // namespace kova::reader
