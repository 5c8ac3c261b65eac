// Where the archive starts in its file: at the first byte of a plain archive, or behind the
// executable part of a self-extracting file.
//
//   openFirstVolume   opens the archive named on the command line and positions it at the
//                     first item. In self-extract mode passes over archiveOffset bytes of
//                     the program's own file. Otherwise, when the file is a self-extracting
//                     file (one made from KOVA's stub, or one made for DOS), passes over its
//                     executable part; any other file stays at its first byte. A name that
//                     had ".zut" added and names no file is tried as given. False when no
//                     archive could be opened.
//   dosImageLength    the image length that a DOS executable header gives.
//
// A DOS self-extracting file is a DOS executable (it begins with "MZ") with an archive
// appended directly behind its image; it is taken for one only when the byte at the image
// length is a header marker. A file made from KOVA's stub is an ELF program that holds the
// stub's configuration block, whose archiveOffset the build set to the stub's own size; it
// is taken for one when the byte there is a header marker. Like KOVA's own self-extracting
// runs, the executable part counts into volumeRead (a set's first volume limit includes
// it) and later volumes take ".zut": SETUP.EXE, SETUP2.zut, SETUP3.zut, ...
#pragma once

#include <cstdint>

namespace kova {
struct Engine;
}

namespace kova::reader {

bool openFirstVolume(Engine& p);

// header: at least the first 6 bytes of the file. The image runs to
// (pages - 1) * 512 + lastPageBytes, or pages * 512 when lastPageBytes is 0; 0 for no pages.
uint32_t dosImageLength(const uint8_t* header);

}  // namespace kova::reader
