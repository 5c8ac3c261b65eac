// What a build of the engine holds. The self-extracting stub must stay below 64 KiB (its
// own size is a 16-bit field of its configuration block), so its engine is built without
// salvage; every other build has it.
#pragma once

namespace kova {

#ifdef KOVA_STUB
inline constexpr bool kSalvage = false;
#else
inline constexpr bool kSalvage = true;
#endif

}  // namespace kova
