#pragma once

#include <cstdlib> // defines __GLIBC__ with the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessary {

// Hands the heap's free pages back to the system. The C library keeps memory that was freed for
// later allocations; after a burst of short-lived ones (the start-up's) that memory would
// otherwise count as the process's own for as long as it runs.
inline void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace tessary
