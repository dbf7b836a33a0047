// The message sink of the library routines and their promise to return: records captured,
// silenced or routed per thread, and every routine setting ierr and returning when its
// message cannot be written (standard output closed or full, a sink that throws) or its work
// storage cannot be allocated.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "eigch_support.h"
#include "matdiag/eigen.h"
#include "matdiag/messages.h"

// Array allocations of this program go through malloc and can be refused on request, so a
// test can make eigcab's work vectors unavailable.
namespace {
thread_local bool g_refuse_arrays = false;
}  // namespace

void* operator new[](std::size_t size) {
  if (!g_refuse_arrays) {
    if (void* p = std::malloc(size > 0 ? size : 1)) return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return g_refuse_arrays ? nullptr : std::malloc(size > 0 ? size : 1);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace matdiag {
namespace {

using testing_support::stdout_of;

// One library call that fails with a message record.
struct FailingCall {
  const char* what;
  std::function<int()> run;  // makes the call, returns ierr (which starts at 0)
  int ierr;
  const char* record;  // the message record, without terminator
};

int eigch_order_one() {
  Complex a[1] = {{1.0, 0.0}};
  double w[7], e[1], eps = -1.0;
  int iw[1];
  Complex v[1];
  int ierr = 0;
  eigch(a, 1, 1, 1, 1, eps, w, iw, e, v, ierr);
  return ierr;
}

// B = diag(1, -1): one negative pivot, and the call goes on to solve.
int eigcab_negative_pivot() {
  Complex a[4] = {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {2.0, 0.0}};
  Complex b[4] = {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {-1.0, 0.0}};
  Complex cw[14], v[4];
  double w[14], e[2], eps = -1.0;
  int iw[2];
  int ierr = 0;
  eigcab(a, b, 2, 2, 2, 2, eps, cw, e, v, ierr, iw, w);
  return ierr;
}

int mtxcnv_call(int n, int n1, double b11) {
  double a[1] = {1.0}, b[1] = {b11}, d[1] = {0.0};
  int ierr = 0;
  mtxcnv(a, b, n, n1, d, ierr);
  return ierr;
}

const FailingCall kFailingCalls[] = {
    {"eigch, order one", eigch_order_one, kIerrInvalidArguments,
     " (SUBR. EIGCH) INVALID ARGUMENT.           1           1"},
    {"eigcab, negative pivot", eigcab_negative_pivot, kIerrNegativePivot,
     " \"D\" became imaginary number !!"},
    {"mtxcnv, leading dimension below the order", [] { return mtxcnv_call(3, 2, 1.0); },
     kIerrInvalidArguments, " (SUBR EIGAB) INVALID ARGUMENT.  N, N1 =    3    2"},
    {"mtxcnv, B not positive definite", [] { return mtxcnv_call(1, 1, 0.0); },
     kIerrNotPositiveDefinite, " (SUBR EIGAB) MATRIX B IS NOT POSITIVE DEFINITE."},
};

TEST(MessageSink, ScopedSinkReceivesEachRecordInsteadOfStandardOutput) {
  for (const auto& c : kFailingCalls) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> records;
    int ierr = 0;
    const std::string out = stdout_of([&] {
      const ScopedMessageSink capture([&](std::string_view r) { records.emplace_back(r); });
      ierr = c.run();
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(ierr, c.ierr);
    EXPECT_EQ(records, std::vector<std::string>{c.record});
    // Without a scoped sink the record reaches standard output again, ended by CR LF.
    EXPECT_EQ(stdout_of([&] { ierr = c.run(); }), std::string(c.record) + "\r\n");
  }
}

// A sink that discards, or one that throws: the call sets ierr and returns all the same.
TEST(MessageSink, SilencingOrThrowingSinkLeavesTheCallIntact) {
  const MessageSink kSinks[] = {
      MessageSink(),
      [](std::string_view) { throw std::runtime_error("sink failed"); },
      [](std::string_view) { throw 42; },
  };
  for (const auto& c : kFailingCalls) {
    SCOPED_TRACE(c.what);
    for (const auto& sink : kSinks) {
      int ierr = 0;
      const std::string out = stdout_of([&] {
        const ScopedMessageSink guard(sink);
        EXPECT_NO_THROW(ierr = c.run());
      });
      EXPECT_EQ(out, "");
      EXPECT_EQ(ierr, c.ierr);
    }
  }
}

// Standard output replaced for the lifetime of the object: closed, or a full device.
class BrokenStdout {
 public:
  explicit BrokenStdout(bool closed) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    if (closed) {
      ::close(STDOUT_FILENO);
    } else {
      const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      ::dup2(full, STDOUT_FILENO);
      ::close(full);
    }
  }
  ~BrokenStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  BrokenStdout(const BrokenStdout&) = delete;
  BrokenStdout& operator=(const BrokenStdout&) = delete;

 private:
  int saved_;
};

TEST(MessageSink, DefaultSinkLosesTheRecordWhenStandardOutputFails) {
  ASSERT_EQ(::access("/dev/full", W_OK), 0);
  for (const bool closed : {true, false}) {
    for (const auto& c : kFailingCalls) {
      SCOPED_TRACE(testing::Message() << c.what << (closed ? ", stdout closed" : ", /dev/full"));
      int ierr = 0;
      bool threw = false;  // reported after standard output is back
      {
        const BrokenStdout broken(closed);
        try {
          ierr = c.run();
        } catch (...) {
          threw = true;
        }
      }
      EXPECT_FALSE(threw);
      EXPECT_EQ(ierr, c.ierr);
    }
  }
}

// Guards nest per thread; a thread without one uses the process default.
TEST(MessageSink, GuardsNestAndStayOnTheirThread) {
  std::mutex mutex;
  std::vector<std::string> to_default;
  const MessageSink previous = set_default_message_sink([&](std::string_view r) {
    const std::lock_guard lock(mutex);
    to_default.emplace_back(r);
  });

  std::vector<std::string> outer, inner;
  {
    const ScopedMessageSink outer_guard([&](std::string_view r) { outer.emplace_back(r); });
    eigch_order_one();
    {
      const ScopedMessageSink inner_guard([&](std::string_view r) { inner.emplace_back(r); });
      eigch_order_one();
      std::thread other([] { mtxcnv_call(1, 1, 0.0); });
      other.join();
    }
    mtxcnv_call(3, 2, 1.0);
  }
  eigch_order_one();
  set_default_message_sink(previous);

  const std::string eigch_record = kFailingCalls[0].record;
  EXPECT_EQ(outer, (std::vector<std::string>{eigch_record, kFailingCalls[2].record}));
  EXPECT_EQ(inner, std::vector<std::string>{eigch_record});
  EXPECT_EQ(to_default, (std::vector<std::string>{kFailingCalls[3].record, eigch_record}));
  // The built-in default is back: the record reaches standard output.
  EXPECT_EQ(stdout_of([] { eigch_order_one(); }), eigch_record + "\r\n");
}

// eigcab's work vectors refused: ierr = kIerrStorageNotAvailable, one message record, every other
// argument as it was.
TEST(EigcabWorkStorage, RefusedAllocationReturnsCodeThree) {
  std::vector<Complex> a(4, Complex(1.0, 0.5)), b(4, Complex(2.0, 0.0)), cw(14, Complex(7.0, 7.0)),
      v(4, Complex(3.0, 3.0));
  std::vector<double> w(14, 5.0), e(2, 6.0);
  std::vector<int> iw(2, 9);
  double eps = -1.0;
  int ierr = 0;
  const auto a0 = a, b0 = b, cw0 = cw, v0 = v;
  const auto e0 = e;
  std::vector<std::string> records;
  {
    const ScopedMessageSink capture([&](std::string_view r) { records.emplace_back(r); });
    g_refuse_arrays = true;
    eigcab(a.data(), b.data(), 2, 2, 2, 2, eps, cw.data(), e.data(), v.data(), ierr, iw.data(),
           w.data());
    g_refuse_arrays = false;
  }
  EXPECT_EQ(ierr, kIerrStorageNotAvailable);
  EXPECT_EQ(records,
            std::vector<std::string>{" (SUBR. EIGCAB) WORK STORAGE NOT AVAILABLE.           2"});
  EXPECT_EQ(a, a0);
  EXPECT_EQ(b, b0);
  EXPECT_EQ(cw, cw0);
  EXPECT_EQ(v, v0);
  EXPECT_EQ(e, e0);
  EXPECT_EQ(eps, -1.0);
}

}  // namespace
}  // namespace matdiag
