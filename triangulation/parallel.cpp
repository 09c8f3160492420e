/*
 * Hands out a range of items in blocks through one atomic counter: a worker that finishes a block
 * claims the next index. The calling thread joins in as worker 0 and then waits for the threads it
 * started, so what the lambda captures by reference outlives its use.
 */
#include "triangulation/parallel.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace Zelkon {
namespace detail {

int thread_count(int requested) {
  if (requested != 0) return requested;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

int run_blocks(std::size_t n, std::size_t block, int threads,
               const std::function<void(std::size_t begin, std::size_t end, int worker)>& work) {
  if (n == 0) return 1;
  if (block == 0) block = 1;
  // Rounds up without forming n + block, which could overflow: n = 10 and block = 4 give 2 + 1 = 3
  // blocks, the last covering [8, 10).
  const std::size_t blocks = n / block + (n % block != 0);
  std::size_t wanted = threads < 1 ? 1 : static_cast<std::size_t>(threads);
  if (wanted > blocks) wanted = blocks;

  std::atomic<std::size_t> next{0};
  const auto worker = [&](int id) {
    for (;;) {
      // Relaxed order is enough: the counter only has to give distinct indices, and the joins
      // publish the results of the work.
      const std::size_t b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= blocks) return;
      const std::size_t begin = b * block;
      work(begin, begin + block < n ? begin + block : n, id);
    }
  };
  std::vector<std::thread> started;
  try {
    started.reserve(wanted - 1);
    for (std::size_t i = 1; i < wanted; i++) started.emplace_back(worker, static_cast<int>(i));
  } catch (const std::exception&) {
    // Out of threads or memory: the threads that started and this one share the work.
  }
  worker(0);
  for (std::thread& th : started) th.join();
  return static_cast<int>(started.size()) + 1;
}

}  // namespace detail
}  // namespace Zelkon
