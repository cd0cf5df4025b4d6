#pragma once
/// `for_each_instance`: body(i, interrupt) for every instance i of a batch, on a few threads;
/// body returns false when its interrupt stopped it.
///
/// Each instance's work must depend only on i (its generator seeded beforehand), so the
/// results do not depend on the thread count or the order. The calling thread polls the
/// caller's interrupt (about every 10 ms) while the workers run, and tells them to stop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/interrupt.h"
#include "common/result.h"

namespace vestrel::train {

template <class F>
Result<std::monostate> for_each_instance(std::size_t count, std::size_t threads, Interrupt& interrupt, F&& body) {
    threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
    if (threads == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!body(i, interrupt)) return interrupted();
        }
        return std::monostate{};
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = threads;
    std::vector<std::exception_ptr> errors(threads);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            Interrupt mine([&] { return stop.load(); }, std::chrono::milliseconds(1));
            try {
                for (std::size_t i; !stop.load() && (i = next.fetch_add(1)) < count;) {
                    if (!body(i, mine)) stop = true;
                }
            } catch (...) {
                errors[w] = std::current_exception();
                stop = true;
            }
            const std::lock_guard lock(mutex);
            --running;
            finished.notify_one();
        });
    }
    bool interrupted_here = false;
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(10));
            lock.unlock();
            if (!interrupted_here && interrupt.requested()) {
                interrupted_here = true;
                stop = true;
            }
            lock.lock();
        }
    }
    for (auto& t : workers) t.join();
    for (auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
    if (stop.load()) return interrupted();
    return std::monostate{};
}

}  // namespace vestrel::train
