# MATDIAG_SANITIZE=ON builds every target (libraries, program, tests, benchmarks) with
# AddressSanitizer and UndefinedBehaviorSanitizer. Any report aborts the process at once
# (-fno-sanitize-recover=all), so a test whose code reads or writes out of bounds, leaks,
# or does something undefined fails instead of printing a warning that nobody reads.
#
# float-cast-overflow is added to the undefined-behaviour checks: converting a real that is
# out of the integer range (or not a number) to an integer is undefined, and the solver and
# the reader both convert reals that come straight from the input. Floating-point division by
# zero is deliberately not checked: infinities and not-a-number values are ordinary IEEE
# results here.
#
# At run time the build directory's tests want leak detection on and the reports to end the
# process; tools/run-tests sets ASAN_OPTIONS and UBSAN_OPTIONS accordingly.
option(MATDIAG_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(MATDIAG_SANITIZE)
  set(MATDIAG_SANITIZER_FLAGS
    -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_compile_options(${MATDIAG_SANITIZER_FLAGS})
  add_link_options(${MATDIAG_SANITIZER_FLAGS})
endif()
