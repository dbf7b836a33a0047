# Floating-point flags are part of the algorithms: every result is meant to be reproducible
# bit for bit, so the compiler must neither contract a*b+c into a fused multiply-add nor
# reorder or approximate any operation. This is the one place where those flags are set.
#   -ffp-contract=off  no fused multiply-add, whatever the target supports
#   (never -ffast-math, -Ofast, -freciprocal-math, -fassociative-math)
add_compile_options(-ffp-contract=off -fno-fast-math)

# Source locations in run-time error reports name files relative to the project.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
