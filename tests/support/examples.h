// The bundled example archives and the fuzzing seeds, built deterministically with the
// archive writer, so the files in the repository can always be made again.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/archive_writer.h"

namespace kova::testkit {

using NamedArchive = std::pair<std::string, Bytes>;

std::vector<NamedArchive> exampleArchives();
std::vector<NamedArchive> seedArchives();

// Deterministic sample data: English-like text and binary-like bytes.
Bytes sampleText(size_t n, uint32_t seed = 1);
Bytes sampleBinary(size_t n, uint32_t seed = 1);

}  // namespace kova::testkit
