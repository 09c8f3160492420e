#pragma once
// Blocks of independent work shared among a few threads.

#include <cstddef>
#include <functional>

namespace Zelkon {
namespace detail {

// The threads a request for `requested` means: 0 is one per core (at least 1).
int thread_count(int requested);

// Calls work(begin, end, worker) for consecutive blocks of at most `block` items that cover
// [0, n), on up to `threads` threads: the caller's thread (worker 0) and threads 1 to
// threads - 1, started here and joined before returning. Threads take the next free block as
// they finish one, so each item is handled exactly once, by one worker. No thread is started
// when threads is 1 or there is only one block, and never more than there are blocks; a
// thread that cannot be started leaves its share to the others. Returns the number of
// workers that ran. work must not throw.
int run_blocks(std::size_t n, std::size_t block, int threads,
               const std::function<void(std::size_t begin, std::size_t end, int worker)>& work);

}  // namespace detail
}  // namespace Zelkon
