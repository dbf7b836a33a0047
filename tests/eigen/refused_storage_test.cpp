// The library routines when the system refuses storage. This executable replaces the global
// operator new and delete (every form, throwing and nothrow, plain and aligned) with ones that
// count the allocations made while a call runs and refuse the chosen ones: one allocation
// alone, or one and every allocation after it (memory exhausted from that point on). Each
// routine that allocates runs with each of its allocations refused in turn, in both ways:
// it must return, never throw, and give the bits of its serial form (eigch_parallel those of
// eigch, eigcab_parallel those of eigcab), or, where it documents a failure for refused
// storage (eigcab's work vectors), set ierr and send its message with every other argument
// untouched. eigch and mtxcnv promise to allocate nothing at all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "eigch_support.h"
#include "matdiag/eigen.h"
#include "matdiag/messages.h"

namespace matdiag::testing_support {
namespace {

// The counting allocator. Allocations are counted, on every thread, only while armed.
struct Refusals {
  std::atomic<bool> armed{false};
  std::atomic<long> seen{0};           // allocations counted since arming
  std::atomic<long> refuse_at{-1};     // index of the allocation refused, -1 for none
  std::atomic<bool> exhausted{false};  // refuse every allocation after that one as well

  bool refuses() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    const long index = seen.fetch_add(1, std::memory_order_relaxed);
    const long at = refuse_at.load(std::memory_order_relaxed);
    return at >= 0 && (index == at || (index > at && exhausted.load(std::memory_order_relaxed)));
  }
};
constinit Refusals refusals;

void* allocate(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = refusals.refuses() ? nullptr : allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
  return refusals.refuses() ? nullptr : allocate(size, alignment);
}

}  // namespace
}  // namespace matdiag::testing_support

using matdiag::testing_support::allocate_or_null;
using matdiag::testing_support::allocate_or_throw;

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t al) {
  return allocate_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return allocate_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(al));
}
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
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace matdiag::testing_support {
namespace {

// Message records of one call, kept without allocating (so the sink itself is never refused).
struct MessageLog {
  char text[1024] = {};
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
};

// Every argument of one call of eigch, eigch_parallel, eigcab or eigcab_parallel, as eigcab's
// documentation sizes them; eigch reads a, w, iw, e, v only.
struct Problem {
  int n, m, k;
  double eps = -1.0;
  int ierr = 0;
  std::vector<Complex> a, b, cw, v;
  std::vector<double> w, e;
  std::vector<int> iw;
  MessageLog messages;

  Problem(int n_, int m_, int k_, std::uint64_t seed) : n(n_), m(m_), k(k_) {
    const std::size_t order = to_size(n);
    a = random_hermitian_entries(n, seed);
    b = random_hermitian_entries(n, seed + 1);
    for (std::size_t i = 0; i < order; ++i) b[i + i * order] += 2.0 * n;  // positive definite
    cw.assign(order * static_cast<std::size_t>(kWorkColumns), Complex(-1.5, 2.5));
    v.assign(order * order, Complex(-1.5, 2.5));
    w.assign(order * static_cast<std::size_t>(kWorkColumns), -1.5);
    e.assign(order, -1.5);
    iw.assign(order, -1);
  }
};

enum class Routine { kEigch, kEigchParallel, kEigcab, kEigcabParallel };

// The call, its message records captured in p.messages; whether an exception left it.
bool call_threw(Routine routine, Problem& p, int threads) {
  MessageLog* log = &p.messages;
  const ScopedMessageSink capture([log](std::string_view record) {
    const std::size_t room = sizeof log->text - log->size;
    const std::size_t size = record.size() < room ? record.size() : room;
    std::memcpy(log->text + log->size, record.data(), size);
    log->size += size;
  });
  try {
    switch (routine) {
      case Routine::kEigch:
        eigch(p.a.data(), p.n, p.n, p.m, p.k, p.eps, p.w.data(), p.iw.data(), p.e.data(),
              p.v.data(), p.ierr);
        break;
      case Routine::kEigchParallel:
        eigch_parallel(p.a.data(), p.n, p.n, p.m, p.k, p.eps, p.w.data(), p.iw.data(), p.e.data(),
                       p.v.data(), p.ierr, threads);
        break;
      case Routine::kEigcab:
        eigcab(p.a.data(), p.b.data(), p.n, p.n, p.m, p.k, p.eps, p.cw.data(), p.e.data(),
               p.v.data(), p.ierr, p.iw.data(), p.w.data());
        break;
      case Routine::kEigcabParallel:
        eigcab_parallel(p.a.data(), p.b.data(), p.n, p.n, p.m, p.k, p.eps, p.cw.data(), p.e.data(),
                        p.v.data(), p.ierr, p.iw.data(), p.w.data(), threads);
        break;
    }
  } catch (...) {
    return true;
  }
  return false;
}

// The call with the allocations counted and allocation refuse_at refused (-1: none), and
// after it every other one when exhausted; returns the number of allocations it asked for.
long counted_call(Routine routine, Problem& p, int threads, long refuse_at, bool exhausted,
                  bool& threw) {
  refusals.seen.store(0);
  refusals.refuse_at.store(refuse_at);
  refusals.exhausted.store(exhausted);
  refusals.armed.store(true);
  threw = call_threw(routine, p, threads);
  refusals.armed.store(false);
  return refusals.seen.load();
}

// What the parallel forms promise: the serial form's results (w and iw are work arrays).
void expect_same_results(const Problem& want, const Problem& got) {
  EXPECT_EQ(first_difference(want.e, got.e), -1) << "e";
  EXPECT_EQ(first_difference(want.v, got.v), -1) << "v";
  EXPECT_EQ(first_difference(want.a, got.a), -1) << "a";
  EXPECT_EQ(first_difference(want.b, got.b), -1) << "b";
  EXPECT_EQ(first_difference(want.cw, got.cw), -1) << "cw";
  EXPECT_TRUE(same_bits(want.eps, got.eps));
  EXPECT_EQ(want.ierr, got.ierr);
  EXPECT_EQ(want.messages.view(), got.messages.view());
}

// eigcab's refused work vectors: ierr 3, its message record, every other argument untouched.
void expect_refused_work_vectors(const Problem& untouched, const Problem& got) {
  EXPECT_EQ(got.ierr, 3);
  const std::string order = std::to_string(got.n);  // an integer item: twelve characters
  EXPECT_EQ(got.messages.view(), " (SUBR. EIGCAB) WORK STORAGE NOT AVAILABLE." +
                                     std::string(12 - order.size(), ' ') + order);
  Problem restored = got;
  restored.ierr = untouched.ierr;
  restored.messages = untouched.messages;
  expect_same_results(untouched, restored);
  EXPECT_EQ(first_difference(untouched.w, got.w), -1) << "w";
  EXPECT_EQ(first_difference(untouched.iw, got.iw), -1) << "iw";
}

struct RefusalCase {
  Routine routine;
  int n, m, k, threads;
};

// Orders from 100 on share the work among threads.
constexpr RefusalCase kRefusalCases[] = {
    // the vectors overlapping the bisection, groups orthonormalized by the team
    {Routine::kEigchParallel, 150, 150, 150, 3},
    // vectors scaled, not orthonormalized
    {Routine::kEigchParallel, 150, -150, -100, 2},
    // the reduction's team with storage of its own, the back-transformation's planar blocks
    {Routine::kEigchParallel, 520, 40, 24, 2},
    // eigcab's work vectors, then eigch
    {Routine::kEigcab, 150, 150, 150, 1},
    // eigcab's work vectors and team, then eigch_parallel
    {Routine::kEigcabParallel, 150, 150, 150, 2},
};

TEST(RefusedStorage, EveryAllocationRefusedInTurnKeepsTheSerialResults) {
  for (const RefusalCase& c : kRefusalCases) {
    const Problem given(c.n, c.m, c.k, static_cast<std::uint64_t>(c.n + c.k));
    // The serial form's results, no allocation refused.
    Problem want = given;
    bool threw = false;
    const Routine serial =
        c.routine == Routine::kEigchParallel ? Routine::kEigch : Routine::kEigcab;
    counted_call(serial, want, 1, -1, false, threw);
    ASSERT_FALSE(threw);
    ASSERT_EQ(want.ierr, 0);

    for (const bool exhausted : {false, true}) {
      long refused = 0;
      for (;; ++refused) {
        SCOPED_TRACE(testing::Message()
                     << "routine=" << static_cast<int>(c.routine) << " n=" << c.n << " m=" << c.m
                     << " k=" << c.k << " threads=" << c.threads << " refused allocation "
                     << refused << (exhausted ? " and all after it" : " alone"));
        Problem got = given;
        const long asked = counted_call(c.routine, got, c.threads, refused, exhausted, threw);
        ASSERT_FALSE(threw);
        if (got.ierr == 3 && c.routine != Routine::kEigchParallel) {
          expect_refused_work_vectors(given, got);
        } else {
          expect_same_results(want, got);
        }
        if (HasFailure()) return;
        if (asked <= refused) break;  // nothing was refused: every allocation had its turn
      }
      // The routine allocates at all, so the refusals above were made.
      EXPECT_GT(refused, 0);
    }
  }
}

// eigch and mtxcnv allocate nothing, at orders past the stack blocks' limits as well.
TEST(RefusedStorage, EigchAndMtxcnvAllocateNothing) {
  for (const int n : {2, 3, 150, 600}) {
    SCOPED_TRACE(testing::Message() << "n=" << n);
    Problem p(n, n, n, static_cast<std::uint64_t>(n));
    bool threw = false;
    EXPECT_EQ(counted_call(Routine::kEigch, p, 1, -1, false, threw), 0);
    EXPECT_FALSE(threw);
    EXPECT_EQ(p.ierr, 0);
  }
  for (const int n : {1, 2, 40}) {
    SCOPED_TRACE(testing::Message() << "mtxcnv n=" << n);
    std::vector<double> a(to_size(n) * to_size(n), 0.5), b(a.size(), 0.25), d(to_size(n));
    for (int i = 0; i < n; ++i) b[to_size(i) * to_size(n + 1)] = 2.0 * n;
    int ierr = 0;
    refusals.seen.store(0);
    refusals.refuse_at.store(-1);
    refusals.armed.store(true);
    mtxcnv(a.data(), b.data(), n, n, d.data(), ierr);
    refusals.armed.store(false);
    EXPECT_EQ(refusals.seen.load(), 0);
    EXPECT_EQ(ierr, 0);
  }
}

}  // namespace
}  // namespace matdiag::testing_support
