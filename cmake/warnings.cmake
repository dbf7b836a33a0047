# Warnings for every target of the project: matdiag_set_warnings(<target>).
# -Wno-psabi silences GCC's note that passing 32-byte vectors changed ABI in GCC 4.6: the
# SIMD helpers of the solver are inlined and never cross a library boundary.
function(matdiag_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wno-psabi>)
endfunction()
