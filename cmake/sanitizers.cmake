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

# MATDIAG_TSAN=ON builds every target with ThreadSanitizer instead, for the solver's worker
# threads (eigch_parallel): a data race or a lock-order problem is reported and ends the
# process with a failure (halt_on_error, set by tools/run-tests). It cannot be combined with
# MATDIAG_SANITIZE (the two runtimes exclude each other).
option(MATDIAG_TSAN "Build everything with ThreadSanitizer" OFF)

if(MATDIAG_TSAN)
  if(MATDIAG_SANITIZE)
    message(FATAL_ERROR "MATDIAG_TSAN and MATDIAG_SANITIZE cannot be combined")
  endif()
  set(MATDIAG_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${MATDIAG_TSAN_FLAGS})
  add_link_options(${MATDIAG_TSAN_FLAGS})
endif()
