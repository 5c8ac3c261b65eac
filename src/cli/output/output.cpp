#include "output/output.h"

#include <cstdint>
#include <cstring>

#include "driver/features.h"
#include "driver/program.h"

namespace kova::output {

namespace {

int cannotCreate(Program& p) {
  p.status.exitCode = 1;
  driver::printMessage(p, "\r\nUnable to create file: ");
  driver::printText(p, p.settings.outputPath);
  return -1;
}

int compressedFileProblem(Program& p) {
  reader::reportProblem(p);
  p.status.exitCode = 1;
  return -1;
}

[[noreturn]] void pathTooLong(Program& p) {
  p.status.exitCode = 1;
  driver::printFailure(p, "\r\nOutput path too long or directories nested too deeply\r\n");
  driver::exitProgram(p);
}

// A frame cut from the ArgumentArea, on the alignment its pointers need.
DirFrame* reserveFrame(Program& p) {
  size_t misalign = reinterpret_cast<uintptr_t>(p.settings.argumentFree) % alignof(DirFrame);
  if (misalign != 0) driver::reserveArgument(p, uint16_t(alignof(DirFrame) - misalign));
  return reinterpret_cast<DirFrame*>(driver::reserveArgument(p, sizeof(DirFrame)));
}

}  // namespace

void buildRootFrame(Program& p, char* insertion) {
  DirFrame* root = reserveFrame(p);
  root->insertion = insertion;
  root->link = nullptr;
  p.output.dirTop = root;
  p.output.root = root;
}

int placeEntry(Program& p, int type) {
  DirFrame* top = p.output.dirTop;
  if (type == reader::kDirectoryEnd) {
    // A directory end carries no name: the frame is popped, nothing is written.
    if (top->link == nullptr) return compressedFileProblem(p);
    p.output.dirTop = top->link;
    // The popped frame's room is given back, so nesting depth is bounded, not the count.
    p.settings.argumentFree = reinterpret_cast<char*>(top);
    return type;
  }

  const char* name = p.input.currentHeader.name;
  // The name is copied with its NUL; a name field without one is cut at 12 characters.
  size_t length = strnlen(name, reader::kNameSize - 1);
  // Room for the name and its NUL; a directory also needs a '\' behind the name.
  size_t room = length + (type == reader::kDirectoryBegin ? 2 : 1);
  if (top->insertion + room > p.settings.outputPathEnd) pathTooLong(p);
  std::memcpy(top->insertion, name, length);
  top->insertion[length] = 0;
  if (type != reader::kDirectoryBegin) return type;

  p.input.suppressExtractLine = 0;
  // A folder that is only shown is shown as a member is, whatever its name: only one that
  // would be made must name exactly one folder.
  bool made = !(driver::kLookInside && p.settings.modes.createsNothing());
  if (made && !reader::safeName(top->insertion)) return compressedFileProblem(p);
  top->insertion[length] = '\\';
  top->insertion[length + 1] = 0;
  // Frames grow upward behind the root; outputPath grows in its own room.
  DirFrame* frame = reserveFrame(p);
  frame->insertion = top->insertion + length + 1;
  frame->link = top;
  p.output.dirTop = frame;
  return type;
}

int prepareOutput(Program& p, int type) {
  type = placeEntry(p, type);
  if (type < 0 || type == reader::kDirectoryEnd) return type;
  if (type == reader::kDirectoryBegin) {
    // The directory is made without the '\\' that placeEntry put behind its name.
    char* separator = p.output.dirTop->insertion - 1;
    *separator = 0;
    p.dos.makeDirectory(p.settings.outputPath);
    *separator = '\\';
    return type;
  }
  if (!reader::safeName(p.output.dirTop->insertion)) return cannotCreate(p);
  if (openOutput(p, p.settings.overwrite ? kCreate : kTestFirst) != 0) return cannotCreate(p);
  if (p.output.openKind == kCreated) return type;

  p.dos.closeFile(p.output.outputHandle);
  if (p.settings.quiet) return reader::kSkipMember;
  driver::printMessage(p, "\r\nFile already exists: ");
  driver::printText(p, p.settings.outputPath);
  driver::printMessage(p, "\r\nDo you want to overwrite it (Y or N) ? ");
  if (!driver::askYesNo(p)) return reader::kSkipMember;
  if (openOutput(p, kCreate) != 0) return cannotCreate(p);
  return type;
}

const char* archivePath(const Program& p) {
  return p.output.root->insertion;
}

uint16_t openOutput(Program& p, OpenMode mode) {
  if (mode == kTestFirst) {
    p.output.openKind = kOpenedExisting;
    dos::Result r = p.dos.openFile(p.settings.outputPath, dos::kAccessReadWrite);
    if (r.ok) {
      p.output.outputHandle = r.value;
      return 0;
    }
    if (r.error != dos::kFileNotFound) return r.error;
  }
  dos::Result r = p.dos.createFile(p.settings.outputPath);
  if (!r.ok) return r.error;
  p.output.openKind = kCreated;
  p.output.outputHandle = r.value;
  return 0;
}

void writeOutput(Engine& e) {
  Program& p = static_cast<Program&>(e);
  uint16_t n = p.chain.outputFill;
  if (n == 0) return;
  dos::Result r = p.dos.write(p.output.outputHandle, p.memory.outputBuffer, n);
  if (!r.ok || r.value < n) throw WriteFailed{};
  p.chain.outputFill = 0;
}

void discardOutput(Engine& p) {
  p.chain.outputFill = 0;
}

void pipeOutput(Engine& e) {
  Program& p = static_cast<Program&>(e);
  uint16_t n = p.chain.outputFill;
  if (n == 0) return;
  if (!p.dos.writeData(p.memory.outputBuffer, n).ok) throw WriteFailed{};
  p.chain.outputFill = 0;
}

void setOutputTime(Program& p) {
  // Bytes the host held back reach the file before it is dated: a file that misses some
  // ends the run as a failed write does, undated.
  if (!p.dos.commitFile(p.output.outputHandle).ok) throw WriteFailed{};
  p.dos.setFileTime(p.output.outputHandle, p.input.currentHeader.fileDate,
                    p.input.currentHeader.fileTime);
}

}  // namespace kova::output
