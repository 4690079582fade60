#pragma once
// The process's memory allocator, for the few places that hold large memory for a short time.
#include <cstddef>

namespace brellwyn::os {

// Blocks of at least `bytes` get mappings of their own, given back to the system when freed; the
// allocator otherwise raises its own threshold after such a free and keeps later ones in its heaps.
void map_blocks_from(std::size_t bytes);

// Gives the free pages of every thread's heap back to the system.
void return_free_memory();

// Marks the calling thread's task as one that held a kernel reply's memory.
void note_task_held_reply_memory();
// Asks for return_free_memory at the end of each marked task that ends after this call, when what
// the task still held (a reply's decoded value, say) is free as well.
void return_free_memory_after_task();
// Does what return_free_memory_after_task asked of the calling thread's task, if anything: the
// task runner calls it after each task.
void return_free_memory_if_asked();

}  // namespace brellwyn::os
