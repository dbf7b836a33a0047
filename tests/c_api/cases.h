/* The problems on which the C interface is compared bit for bit with the C++ interface: a
 * table of orders and options, and one seeded generator of Hermitian matrices that the C test
 * (c_api_test.c) and the C++ side (interface_bits.cpp) share. Plain C99, also valid C++. */
#ifndef MATDIAG_TESTS_C_API_CASES_H
#define MATDIAG_TESTS_C_API_CASES_H

#include <stdint.h>

/* One problem: the matrix order, the options (as matdiag_options names them; index_first =
 * index_last = 0 is no index range) and whether it is the generalized problem. */
typedef struct bit_case {
  int n;
  int count;
  int vectors;
  double eps;
  int threads;
  int generalized;
  int orthogonality; /* 0 eigch, 1 full */
  int index_first;
  int index_last;
  int use_value_range;
  double value_low;
  double value_high;
  int canonical_phase;
  int accuracy;
} bit_case;

static const bit_case kBitCases[] = {
    /* every pair, both problems, the order-one and order-two special cases */
    {1, 0, 1, 1e-14, 1, 0, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    {1, 0, 1, 1e-14, 1, 1, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    {2, 0, 1, 1e-14, 1, 0, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    {2, 0, 1, 1e-14, 1, 1, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    {7, 0, 1, 1e-14, 1, 0, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    {7, 0, 1, 1e-14, 1, 1, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    /* selections, values only, another tolerance, the default tolerance from a negative one */
    {12, 3, 1, 1e-14, 1, 0, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    {12, -4, 1, 1e-10, 1, 0, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    {12, 0, 0, -1.0, 1, 0, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    {12, -2, 1, 1e-12, 1, 1, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    /* orders where the threaded solver shares its work, on one, two and three threads */
    {150, 0, 1, 1e-14, 1, 0, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    {150, 0, 1, 1e-14, 2, 0, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    {150, 0, 1, 1e-14, 3, 1, 0, 0, 0, 0, 0.0, 0.0, 0, 0},
    /* full orthogonality: all pairs, a count, both problems, threads */
    {12, 0, 1, 1e-14, 1, 0, 1, 0, 0, 0, 0.0, 0.0, 0, 0},
    {12, -5, 1, 1e-14, 1, 1, 1, 0, 0, 0, 0.0, 0.0, 0, 0},
    {150, 0, 1, 1e-14, 2, 0, 1, 0, 0, 0, 0.0, 0.0, 0, 0},
    /* index ranges: from the bottom, from the top (eigch's largest-first call), full mode */
    {12, 0, 1, 1e-14, 1, 0, 0, 2, 5, 0, 0.0, 0.0, 0, 0},
    {12, 0, 1, 1e-14, 1, 1, 0, 9, 12, 0, 0.0, 0.0, 0, 0},
    {12, 0, 0, 1e-14, 1, 0, 1, 4, 4, 0, 0.0, 0.0, 0, 0},
    /* value ranges: some eigenvalues, none (found = 0), full mode on the generalized problem */
    {12, 0, 1, 1e-14, 1, 0, 0, 0, 0, 1, -1.5, 2.0, 0, 0},
    {12, 0, 1, 1e-14, 1, 0, 0, 0, 0, 1, 50.0, 60.0, 0, 0},
    {12, 0, 1, 1e-14, 1, 1, 1, 0, 0, 1, -0.05, 0.1, 0, 0},
    /* the canonical phase and the accuracy figures, alone and with selections */
    {12, 0, 1, 1e-14, 1, 0, 0, 0, 0, 0, 0.0, 0.0, 1, 0},
    {12, -3, 1, 1e-14, 1, 1, 1, 0, 0, 0, 0.0, 0.0, 1, 0},
    {12, 0, 1, 1e-14, 1, 0, 0, 0, 0, 0, 0.0, 0.0, 0, 1},
    {12, 0, 1, 1e-14, 1, 1, 1, 3, 7, 0, 0.0, 0.0, 1, 1},
    {12, 0, 1, 1e-14, 1, 0, 1, 0, 0, 1, -1.5, 2.0, 0, 1},
    {150, 4, 1, 1e-14, 3, 0, 0, 0, 0, 0, 0.0, 0.0, 1, 1},
};

/* Element (i, j), 0-based, of the seeded test matrix: A (which = 0) Hermitian with entries
 * k / 1024 for small integers k, B (which = 1) Hermitian and diagonally dominant (positive
 * definite). Exact in binary, so both languages build the same bits. */
static void case_element(int n, int which, int i, int j, double* re, double* im) {
  int lo = i < j ? i : j;
  int hi = i < j ? j : i;
  uint32_t h = (uint32_t)lo * 7919u + (uint32_t)hi * 104729u + (uint32_t)which * 1299709u +
               (uint32_t)n * 15485863u;
  h ^= h >> 13;
  h *= 2654435761u;
  h ^= h >> 16;
  *re = (double)((int)(h % 2001u) - 1000) / 1024.0;
  *im = (double)((int)((h >> 11) % 2001u) - 1000) / 1024.0;
  if (i == j) {
    *im = 0.0;
    if (which == 1) *re = 2.0 * (double)n;
  } else if (which == 1) {
    *re /= 2.0;
    *im /= 2.0;
  }
  if (i < j) *im = -*im;
}

/* The interleaved column-major n-by-n matrix (2 n^2 doubles) of case_element. */
static void case_matrix(int n, int which, double* x) {
  int i, j;
  for (j = 0; j < n; ++j) {
    for (i = 0; i < n; ++i) {
      case_element(n, which, i, j, &x[2 * (i + j * n)], &x[2 * (i + j * n) + 1]);
    }
  }
}

#endif
