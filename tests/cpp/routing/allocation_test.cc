// A routing run allocates per run, never per search step: every buffer of the hot loop
// is reused. Checked by counting heap allocations (global operator new, counted only on
// this thread while a flag is set) over runs that take thousands of steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "routing/search.h"
#include "routing_test_util.h"

namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;

void* counted_alloc(std::size_t n, std::size_t align) {
    if (g_counting) ++g_allocations;
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(n ? n : 1);
    } else if (posix_memalign(&p, align, n ? n : align) != 0) {
        p = nullptr;
    }
    return p;
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = counted_alloc(n, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = counted_alloc(n, 0)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = counted_alloc(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    if (void* p = counted_alloc(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n, 0); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vestrel {
namespace {

const ErrorMap kNoErrors;
const std::vector<std::string> kCnots = {"n_cnots"};

std::size_t allocations_of_run(const testing::TestDevice& td, const std::vector<Operation>& ops,
                               const RoutingPolicy& policy, RouteResult& result) {
    const Device device(td.coupling, td.dists, td.n);
    const CompiledPolicy compiled(policy);
    const TwoQubitDAG input = input_dag(ops, static_cast<std::uint32_t>(td.n));
    const RouteInputs in{ops, &device, &kNoErrors, kCnots, &compiled, &input};
    Rng rng(3);
    g_allocations = 0;
    g_counting = true;
    result = _route(false, in, rng);
    g_counting = false;
    return g_allocations;
}

TEST(RoutingAllocations, NoneWhileThePolicyKeepsStalling) {
    // The policy always names an empty slot: stall_limit (104,000) steps that insert
    // nothing and execute nothing.
    const auto td = testing::line_device(4);
    const auto table = testing::constant_slot_table(15);
    RouteResult r;
    const std::size_t n = allocations_of_run(td, {Operation{OperationKind::Cnot, 3, 0, 0, 0, 3}},
                                             RoutingPolicy::from_table(table), r);
    EXPECT_TRUE(r.operations.empty());
    EXPECT_LT(n, 100u);
}

TEST(RoutingAllocations, FarFewerThanStepsOnALongCircuit) {
    // 3,000 random CNOTs on a 40-qubit line: thousands of steps, each swapping and most
    // executing; only amortized growth of the run's buffers may allocate.
    const auto td = testing::line_device(40);
    Rng rng(11);
    std::vector<Operation> ops;
    for (int i = 0; i < 3000; ++i) {
        const auto a = rng.below(40), b = (a + 1 + rng.below(39)) % 40;
        ops.push_back(Operation{OperationKind::Cnot, 3, 0, 0, a, b});
    }
    RouteResult r;
    const std::size_t n = allocations_of_run(td, ops, testing::test_policy(), r);
    std::size_t swaps = 0;
    for (const auto& op : r.operations) swaps += op.kind == OperationKind::Swap;
    ASSERT_GT(swaps, 10000u);  // every step that counts inserted at least one SWAP
    EXPECT_LT(n, 400u) << "swaps " << swaps;
}

}  // namespace
}  // namespace vestrel
