# Floating-point flags are part of the algorithms: every result is meant to be reproducible
# bit for bit, so the compiler must neither contract a*b+c into a fused multiply-add nor
# reorder or approximate any operation. This is the one place where those flags are set.
#   -ffp-contract=off  no fused multiply-add, whatever the target supports
#   (never -ffast-math, -Ofast, -freciprocal-math, -fassociative-math)
add_compile_options(-ffp-contract=off -fno-fast-math)

# matdiag_solver_floating_point(<target>): the solver's own flags, on top of the above.
#   -fno-tree-vectorize  the solver's kernels are vectorized by hand (eigen/complex_simd.h),
#                        each SIMD lane doing the scalar formula's operations in its order.
#                        GCC's own loop and SLP vectorizers recognise complex products and
#                        may emit fused multiply-add (or multiply-add-subtract) instructions
#                        for them even with contraction off (seen with AVX-512 targets), so
#                        they are off for every solver file but one.
#   -ftree-vectorize     (the exception, set on its source where eigen/CMakeLists.txt lists
#                        it) the inverse iteration has no complex products, and GCC's SLP
#                        vectorizer packs its interleaved real chains (one per eigenvector)
#                        into vector instructions: it keeps the vectorizer (measured about
#                        15% faster for that phase). A source's options follow the target's
#                        on the command line, so they win.
function(matdiag_solver_floating_point target)
  target_compile_options(${target} PRIVATE -fno-tree-vectorize)
endfunction()

# Source locations in run-time error reports name files relative to the project.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
