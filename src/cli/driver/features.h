// What a build of the program holds. The self-extracting stub must stay below 64 KiB (its
// own size is a 16-bit field of its configuration block), so it is built without the modes
// that look inside an archive or salvage it; the stand-alone program has them all.
#pragma once

namespace kova::driver {

#ifdef KOVA_STUB
inline constexpr bool kLookInside = false;
#else
inline constexpr bool kLookInside = true;
#endif

}  // namespace kova::driver
