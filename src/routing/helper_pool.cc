/*
 * Hands tasks to detached threads that park themselves again afterwards. A single mutex guards the
 * parked list, each helper's task and the batch counts: start fills a helper and counts the task,
 * serve runs it unlocked and counts it off, and wait sleeps until the count is zero or the slice
 * is over. A batch must outlive its running tasks, since serve still writes to it after the task.
 */
#include "routing/helper_pool.h"

#include <system_error>
#include <thread>
#include <utility>
#if defined(__unix__)
#include <unistd.h>
#endif

namespace vestrel {

HelperPool& HelperPool::instance() {
    static std::mutex creating;
    static HelperPool* pool = nullptr;
#if defined(__unix__)
    static pid_t owner = 0;
    const std::lock_guard<std::mutex> lock(creating);
    // After a fork the parent's pool (and perhaps its locked mutex) is left alone.
    if (pool == nullptr || owner != getpid()) {
        pool = new HelperPool();
        owner = getpid();
    }
#else
    const std::lock_guard<std::mutex> lock(creating);
    if (pool == nullptr) pool = new HelperPool();
#endif
    return *pool;
}

bool HelperPool::start(Batch& batch, std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    Helper* helper = nullptr;
    if (!parked_.empty()) {
        helper = parked_.back();
        parked_.pop_back();
    } else {
        helpers_.push_back(std::make_unique<Helper>());
        helper = helpers_.back().get();
        try {
            std::thread([this, helper] { serve(*helper); }).detach();
        } catch (const std::system_error&) {
            helpers_.pop_back();
            return false;
        }
    }
    helper->task = std::move(task);
    helper->batch = &batch;
    ++batch.running;
    // A new thread blocks on mutex_ until start releases it, then finds the task through its wait
    // predicate, so a notification sent too early is not lost.
    helper->wake.notify_one();
    return true;
}

bool HelperPool::wait(Batch& batch, std::chrono::milliseconds slice) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, slice, [&] { return batch.running == 0; });
}

void HelperPool::serve(Helper& helper) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        helper.wake.wait(lock, [&] { return static_cast<bool>(helper.task); });
        std::function<void()> task = std::move(helper.task);
        // A moved-from function may still test as non-empty, which would satisfy the wait
        // predicate again.
        helper.task = nullptr;
        Batch* batch = helper.batch;
        lock.unlock();
        task();
        task = nullptr;  // what it holds of the caller goes before the caller may return
        lock.lock();
        --batch->running;
        parked_.push_back(&helper);
        // Callers with different batches share ended_, so all are woken to check their own count.
        ended_.notify_all();
    }
}

}  // namespace vestrel
