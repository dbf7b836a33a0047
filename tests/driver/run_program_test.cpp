// run_program: the exit status of a run (a normal end, a stop, a run-time error report) and
// every unit closed at its end, whichever way it ended.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <string>

#include "driver/program_runner.h"
#include "matdiag/textio/report.h"
#include "matdiag/textio/unit.h"
#include "program.h"

namespace matdiag::driver {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(RunProgram, StatusOfEachEndAndFilesClosed) {
  TempDir dir;
  const std::string path = (dir / "result.txt").string();
  write_file(path, "old\nold\nold\n");
  struct Case {
    const char* what;
    std::function<void()> body;
    int status;
    std::string file;  // the file afterwards
    bool reported;     // a report on standard error
  };
  const Case cases[] = {
      {"normal end",
       [&] {
         textio::open_output(kResultUnit, path);
         textio::write_list(kResultUnit, 1);
       },
       0, " 1\r\n", false},
      {"stop after a record",
       [&] {
         textio::open_output(kResultUnit, path);
         textio::write_list(kResultUnit, 7);
         throw ProgramStop{1};
       },
       1, " 7\r\n", false},
      {"stop with status 0, file connected but never written",
       [&] {
         textio::open_output(kResultUnit, path);
         throw ProgramStop{0};
       },
       0, " 7\r\n", false},
      {"run-time error after a record",
       [&] {
         textio::open_output(kResultUnit, path);
         textio::write_list(kResultUnit, 3);
         textio::raise_runtime_error(kResultUnit, "Bad real number in item 2");
       },
       2, " 3\r\n", true},
      {"allocation failure", [] { throw std::bad_alloc(); }, 2, " 3\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_program(c.body), c.status);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.empty(), !c.reported) << err;
    // Integer list items are 11 characters wide behind the record opener.
    EXPECT_EQ(read_file(path), std::string(10, ' ') + c.file);
    EXPECT_EQ(textio::output_file_name(kResultUnit), std::nullopt);
  }
}

}  // namespace
}  // namespace matdiag::driver
