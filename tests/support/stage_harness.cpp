/*
 * Drives a Program's method chain over input chosen by the test, with no archive reader and no
 * real DOS. run resets the input and chain state, installs a copy of the record with its check
 * slots replaced, primes one refill and hands control to runChain. advance and captureCheck are
 * static, so they reach the running harness and its result through thread-local pointers that run
 * sets and clears. refill copies the next slice of source_ behind any carried bytes, sized first
 * by ends_, then by limit_, then by the cyclic chunkSizes_.
 */
#include "support/stage_harness.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kova::testkit {

namespace {

// Just enough DOS for the stages: a console that records, a memory top, nothing else.
class ConsoleOnlyDos : public dos::Dos {
 public:
  explicit ConsoleOnlyDos(uint16_t top) : top_(top) {}
  // Every file call fails, so a stage that touched a file would see an error rather than data.
  dos::Result makeDirectory(const char*) override { return dos::Result::failure(3); }
  dos::Result createFile(const char*) override { return dos::Result::failure(3); }
  dos::Result openFile(const char*, uint8_t) override { return dos::Result::failure(2); }
  void closeFile(uint16_t) override {}
  dos::Result read(uint16_t, uint8_t*, uint16_t) override { return dos::Result::failure(6); }
  // Only the console handle accepts bytes; they gather in `text`, which console() returns and run
  // clears.
  dos::Result write(uint16_t handle, const uint8_t* b, uint16_t n) override {
    if (handle != dos::kConsoleHandle) return dos::Result::failure(6);
    text.append(reinterpret_cast<const char*>(b), n);
    return dos::Result::success(n);
  }
  void seekForward(uint16_t, uint32_t) override {}
  void setFileTime(uint16_t, uint16_t, uint16_t) override {}
  void resizeMemory(uint16_t) override {}
  bool fileSize(uint16_t, uint32_t&) override { return false; }
  // Shown text takes the same path as written text, so both end up in `text`.
  dos::Result showText(uint16_t handle, const uint8_t* b, uint16_t n) override {
    return write(handle, b, n);
  }
  dos::Result writeData(const uint8_t*, uint16_t) override { return dos::Result::failure(6); }
  uint16_t memoryTop() const override { return top_; }
  const uint8_t* commandTail() const override { return tail_; }
  const uint8_t* environment() const override { return env_; }
  std::string text;

 protected:
  void closeAll() override {}

 private:
  uint16_t top_;
  // The command tail is only its CR terminator, and the environment block ends at once with its
  // two zero bytes.
  const uint8_t tail_[1] = {0x0D};
  const uint8_t env_[2] = {0, 0};
};

// The static callbacks get only an Engine&, so these point at the harness and vectors of the run
// in progress; thread_local keeps harnesses on different threads apart.
thread_local StageHarness* current = nullptr;
thread_local std::vector<uint8_t>* capture = nullptr;
thread_local std::vector<size_t>* pieces = nullptr;

// The end check does nothing, so the end phase neither verifies nor prints anything.
void captureEnd(Engine&) {}

}  // namespace

StageHarness::StageHarness(uint16_t memoryTop)
    : dos_(std::make_unique<ConsoleOnlyDos>(memoryTop)),
      program_(std::make_unique<Program>(*dos_, nullptr)) {
  // Buffers are set up once for the chosen memory top; refill then relies on memory.inputBuffer
  // and memory.inputSize.
  driver::reserveBuffers(*program_);
}

StageHarness::~StageHarness() = default;

const std::string& StageHarness::console() const {
  return static_cast<ConsoleOnlyDos&>(*dos_).text;
}

// Appends the pending output to the result and records its length as one piece; zeroing outputFill
// keeps the same bytes from being captured twice.
void StageHarness::captureCheck(Engine& p) {
  capture->insert(capture->end(), p.memory.outputBuffer,
                  p.memory.outputBuffer + p.chain.outputFill);
  pieces->push_back(p.chain.outputFill);
  p.chain.outputFill = 0;
}

// Room is the input size less the carried tail. Example: inputSize 5000, carry 12, 100 source
// bytes left, chunk size 30: n is 30, copied to offset 12.
bool StageHarness::refill() {
  reader::Input& in = program_->input;
  uint16_t space = uint16_t(program_->memory.inputSize - in.inputCarry);
  size_t n = std::min<size_t>(space, source_.size() - sourcePos_);
  if (refills_ < ends_.size()) {
    n = std::min(n, ends_[refills_] - sourcePos_);
  } else if (limit_ > 0) {
    n = std::min(n, limit_);
  } else if (!chunkSizes_.empty()) {
    size_t limit = chunkSizes_[refills_ % chunkSizes_.size()];
    if (limit > 0) n = std::min(n, limit);
  }
  // Counted even when nothing is copied, so ends_ and chunkSizes_ indices advance on empty refills
  // too.
  ++refills_;
  if (n > 0)
    std::memcpy(program_->memory.inputBuffer + in.inputCarry, source_.data() + sourcePos_, n);
  sourcePos_ += n;
  // takeRefill runs even for n of 0, so the reader sees the input run dry.
  reader::takeRefill(in, uint16_t(n));
  return in.inputLength > 0;
}

bool StageHarness::advance(Engine& p) {
  // The refill callback finds the harness through `current`, which only run sets.
  return reader::advanceChunk(p, [](Engine&) { return current->refill(); });
}

std::vector<uint8_t> StageHarness::runMember(const pipeline::MethodRecord& record,
                                             const std::vector<uint8_t>& stored,
                                             const std::vector<size_t>& chunkSizes,
                                             uint16_t lzwMaxBits,
                                             const std::vector<uint8_t>& trailer) {
  source_ = stored;
  // The trailer sits behind the claimed size, as the next item's header would in a file.
  source_.insert(source_.end(), trailer.begin(), trailer.end());
  chunkSizes_ = chunkSizes;
  ends_.clear();
  limit_ = 0;
  // Only the stored bytes are claimed, so the trailer stays outside the member.
  return run(record, uint32_t(stored.size()), lzwMaxBits);
}

std::vector<uint8_t> StageHarness::runFile(const pipeline::MethodRecord& record,
                                           const std::vector<uint8_t>& file, uint32_t claimed,
                                           const std::vector<size_t>& ends, size_t limit) {
  source_ = file;
  chunkSizes_.clear();
  ends_ = ends;
  limit_ = limit;
  // `claimed` may exceed the file; no trailer is added.
  return run(record, claimed, 0);
}

std::vector<uint8_t> StageHarness::run(const pipeline::MethodRecord& record, uint32_t claimed,
                                       uint16_t lzwMaxBits) {
  Program& p = *program_;
  std::vector<uint8_t> result;
  checkPieces_.clear();
  static_cast<ConsoleOnlyDos&>(*dos_).text.clear();
  current = this;
  capture = &result;
  pieces = &checkPieces_;

  sourcePos_ = 0;
  refills_ = 0;
  // A fresh Input drops any carry from the last run before the claimed size is set.
  p.input = reader::Input{};
  p.input.memberRemaining() = claimed;
  p.chain.workFill = 0;
  p.chain.outputFill = 0;

  p.chain.slots = record;
  // The copied record keeps its stages but hands their output to the capture instead of a real
  // check.
  p.chain.slots.dataCheck = &StageHarness::captureCheck;
  p.chain.slots.endCheck = &captureEnd;
  p.chain.lzwMaxBits = lzwMaxBits;

  // Every call consumes a byte or leaves a carried tail that the next refill grows.
  const size_t maxCalls = 2 * source_.size() + 16;
  // The first refill comes before runChain so the begin phase already has input.
  refill();
  dataCalls_ = pipeline::runChain(p, &StageHarness::advance, maxCalls);

  // Cleared so a later stray callback cannot reach this harness or a destroyed result.
  current = nullptr;
  capture = nullptr;
  pieces = nullptr;
  return result;
}

}  // namespace kova::testkit
