#include "os/allocator.h"

#include <malloc.h>

#include <climits>

namespace brellwyn::os {

void map_blocks_from(std::size_t bytes) {
    const int threshold = bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
    (void)mallopt(M_MMAP_THRESHOLD, threshold);
}

void return_free_memory() { (void)malloc_trim(0); }

}  // namespace brellwyn::os
