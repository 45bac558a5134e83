#pragma once
// Runs work on up to `threads` threads, the caller's among them, and returns
// once every one has finished. work takes its items from a shared counter, so
// a helper thread that cannot be started only leaves more for the others.
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace lumora {

template <class Work> void run_on_threads(std::size_t threads, Work& work) {
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back([&work] { work(); });
    } catch (const std::system_error&) {
      break; // the threads there are do the work
    }
  }
  work();
  for (std::thread& t : helpers)
    t.join();
}

} // namespace lumora
