// Decoding throughput of methods 2, 3, 8, 9 and 10 through their whole stage chains
// (ungarble, decode, expand, the real CRC), with a write stage that drops the bytes, driven
// by the same chunk protocol as an extraction. Throughput is counted in bytes of output.
// Besides the made-up text and binary data, real text: the machine's C headers
// (/usr/include), which have longer repeats than the made-up text.
//
//   kova_bench --benchmark_filter=Method9
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dos/memory.h"
#include "driver/program.h"
#include "support/examples.h"
#include "support/lzw_codec.h"
#include "support/m10_codec.h"
#include "support/rle_codec.h"

namespace kova {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kDataSize = 4 << 20;
// The first kDataSize bytes of the .h files under /usr/include, in name order.
Bytes headerData() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it("/usr/include", error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".h") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  Bytes out;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() >= kDataSize) break;
  }
  if (out.size() < kDataSize) {
    std::fprintf(stderr, "kova_bench: /usr/include holds too few headers\n");
    std::exit(1);
  }
  out.resize(kDataSize);
  return out;
}

enum Kind { kText, kBinary, kHeaders };

struct Sample {
  Bytes data;
  Bytes method3, method8, method9, method10;
};

const Sample& sample(Kind kind) {
  static std::map<Kind, Sample> samples;
  auto it = samples.find(kind);
  if (it != samples.end()) return it->second;
  Sample s;
  s.data = kind == kText     ? testkit::sampleText(kDataSize, 1)
           : kind == kBinary ? testkit::sampleBinary(kDataSize, 2)
                             : headerData();
  s.method3 = testkit::packRunLength(s.data);
  testkit::LzwOptions method8;
  method8.widthByte = true;
  s.method8 = testkit::lzwEncode(s.method3, 13, method8);
  s.method9 = testkit::lzwEncode(s.data, 13);
  s.method10 = testkit::m10Encode(s.data);
  return samples.emplace(kind, std::move(s)).first->second;
}

void dropOutput(Program& p) {
  benchmark::DoNotOptimize(p.check.crc);
  p.chain.outputFill = 0;
}

// The reader's part, leanly: refills of InputBuffer from memory, carried tails kept.
struct Bench {
  dos::MemoryDos dos;
  std::unique_ptr<Program> program;
  const Bytes* stored = nullptr;
  size_t pos = 0;

  Bench() : program(std::make_unique<Program>(dos, nullptr)) { driver::reserveBuffers(*program); }

  static thread_local Bench* current;

  static bool refill(Program& p) {
    Bench& b = *current;
    reader::Input& in = p.input;
    size_t n = std::min<size_t>(p.memory.inputSize - in.inputCarry, b.stored->size() - b.pos);
    std::memcpy(p.memory.inputBuffer + in.inputCarry, b.stored->data() + b.pos, n);
    b.pos += n;
    reader::takeRefill(in, uint16_t(n));
    return in.inputLength > 0;
  }
  static bool advance(Program& p) { return reader::advanceChunk(p, refill); }

  uint16_t run(int type, const Bytes& bytes, bool crc) {
    Program& p = *program;
    pipeline::installMethod(p, *pipeline::methodTable[type], dropOutput);
    if (!crc) p.chain.slots.dataCheck = dropOutput;
    p.chain.workFill = 0;
    p.chain.outputFill = 0;
    p.input = reader::Input{};
    p.input.memberRemaining() = uint32_t(bytes.size());
    p.input.storedSize = uint32_t(bytes.size());
    current = this;
    stored = &bytes;
    pos = 0;
    refill(p);
    pipeline::runChain(p, advance);
    return p.check.crc;
  }
};

thread_local Bench* Bench::current = nullptr;

void decode(benchmark::State& state, int type, Kind kind, bool crc) {
  const Sample& s = sample(kind);
  const Bytes& stored = type == 2   ? s.data
                        : type == 3 ? s.method3
                        : type == 8 ? s.method8
                        : type == 9 ? s.method9
                                    : s.method10;
  Bench bench;
  for (auto _ : state) benchmark::DoNotOptimize(bench.run(type, stored, crc));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.data.size()));
  state.counters["ratio"] = double(stored.size()) / double(s.data.size());
}

// Method 2 (stored) is the floor that the chain itself sets: a copy and the CRC. The
// "nocrc" runs drop the bytes at the Check stage, to show the decoders' own share.
#define KOVA_DECODE_BENCH(name, ...) \
  BENCHMARK_CAPTURE(decode, name, __VA_ARGS__)->Unit(benchmark::kMillisecond)
KOVA_DECODE_BENCH(Method2_text, 2, kText, true);
KOVA_DECODE_BENCH(Method3_text, 3, kText, true);
KOVA_DECODE_BENCH(Method3_binary, 3, kBinary, true);
KOVA_DECODE_BENCH(Method8_text, 8, kText, true);
KOVA_DECODE_BENCH(Method8_binary, 8, kBinary, true);
KOVA_DECODE_BENCH(Method9_text, 9, kText, true);
KOVA_DECODE_BENCH(Method9_binary, 9, kBinary, true);
KOVA_DECODE_BENCH(Method10_text, 10, kText, true);
KOVA_DECODE_BENCH(Method10_binary, 10, kBinary, true);
KOVA_DECODE_BENCH(Method10_headers, 10, kHeaders, true);
KOVA_DECODE_BENCH(Method8_headers, 8, kHeaders, true);
KOVA_DECODE_BENCH(Method9_headers, 9, kHeaders, true);
KOVA_DECODE_BENCH(Method3_text_nocrc, 3, kText, false);
KOVA_DECODE_BENCH(Method3_binary_nocrc, 3, kBinary, false);
KOVA_DECODE_BENCH(Method8_text_nocrc, 8, kText, false);
KOVA_DECODE_BENCH(Method8_binary_nocrc, 8, kBinary, false);
KOVA_DECODE_BENCH(Method9_text_nocrc, 9, kText, false);
KOVA_DECODE_BENCH(Method9_binary_nocrc, 9, kBinary, false);
KOVA_DECODE_BENCH(Method9_headers_nocrc, 9, kHeaders, false);

}  // namespace
}  // namespace kova
