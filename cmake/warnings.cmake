# Warnings for every target of the project: matdiag_set_warnings(<target>).
#   -Wall -Wextra -Wpedantic  the common checks and strict ISO C++
#   -Wshadow                  a local that hides another name (easy to do with i, j, n)
#   -Wconversion              implicit conversions that may change a value (int <-> ptrdiff_t,
#                             double -> int): the index arithmetic of the solver relies on them
#                             being spelled out
# -Wno-psabi silences the note (GCC, Clang) that passing 32-byte vectors changes the ABI: the
# SIMD helpers of the solver are inlined and never cross a library boundary.
# MATDIAG_WARNINGS_AS_ERRORS=ON (CI) turns every warning into an error.
option(MATDIAG_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(matdiag_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-psabi
    $<$<BOOL:${MATDIAG_WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()
