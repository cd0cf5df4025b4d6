#pragma once
/// `HelperPool`: the threads that route beside the calling thread, kept parked between
/// routing calls so that a call does not pay for starting and joining them (some tens of
/// microseconds of CPU each).
///
/// The pool of a process is never destroyed: its parked threads end with the process.
/// A child made by fork() has none of its parent's threads, so it gets a pool of its own.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vestrel {

class HelperPool {
   public:
    /// The tasks of one caller, counted while they run (guarded by the pool).
    struct Batch {
        std::size_t running = 0;
    };

    /// The process's pool.
    static HelperPool& instance();

    /// Runs `task` on a parked thread, or on a new one. False when no thread could be
    /// started (the task does not run).
    bool start(Batch& batch, std::function<void()> task);
    /// Waits up to `slice` for every task of `batch` to end: true when they have. A task
    /// that has ended touches nothing of its caller's any more.
    bool wait(Batch& batch, std::chrono::milliseconds slice);

   private:
    struct Helper {
        std::condition_variable wake;
        std::function<void()> task;
        Batch* batch = nullptr;
    };
    HelperPool() = default;
    void serve(Helper& helper);

    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    std::vector<Helper*> parked_;
};

}  // namespace vestrel
