/* The C interface from a C99 program.
 *
 *   c_api_test          the contract: the README's example values, leading dimensions, the
 *                       default options, every failure status with the outputs untouched;
 *                       prints one line per failed check and exits 1 if any failed
 *   c_api_test --bits   the results of every problem of cases.h in the text form of
 *                       interface_bits (the C++ interface), for a byte comparison */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cases.h"
#include "matdiag/matdiag.h"

/* Runs in one of two modes that main picks from the first argument. By default, groups of checks
   run one after another, each passing a condition about a call's status, outputs or message to
   check. A failed check adds to the shared counter below and the run goes on, so one run can show
   several faults, and the exit status is taken from the counter at the end. With --bits the
   counter plays no part: all_bits feeds the rows of kBitCases to print_case, which builds the
   matrices, solves and prints hexadecimal digits, and the first failed solve ends the run. */
static int failures = 0;

/* The condition is evaluated, library calls included, before the body runs, so the last error
   printed here belongs to the calls inside it. */
static void check(int ok, const char* what) {
  if (!ok) {
    printf("FAILED: %s (last error: %s)\n", what, matdiag_last_error());
    ++failures;
  }
}

static void print_bits(double x) {
  uint64_t u;
  /* Copying the bytes keeps the exact pattern, so -0.0 and 0.0 print differently, and it avoids
     reading a double through a pointer of another type. 1.0 prints as 3ff0000000000000. */
  memcpy(&u, &x, sizeof u);
  printf("%016llx\n", (unsigned long long)u);
}

/* The options of a problem of cases.h. */
static matdiag_options options_of(const bit_case* c) {
  /* Starting from the defaults gives the fields that bit_case lacks, such as the observer, their
     default values. */
  matdiag_options options = matdiag_default_options();
  options.count = c->count;
  options.vectors = c->vectors;
  options.eps = c->eps;
  options.threads = c->threads;
  options.orthogonality = c->orthogonality ? MATDIAG_ORTHOGONALITY_FULL : MATDIAG_ORTHOGONALITY_EIGCH;
  /* bit_case has no flag for an index range, so it is derived: first 2 and last 5 switch it on, 0
     and 0 leave it off. */
  options.use_index_range = c->index_first != 0 || c->index_last != 0;
  options.index_first = c->index_first;
  options.index_last = c->index_last;
  options.use_value_range = c->use_value_range;
  options.value_low = c->value_low;
  options.value_high = c->value_high;
  options.canonical_phase = c->canonical_phase;
  options.accuracy = c->accuracy;
  return options;
}

/* One problem's results in interface_bits' form; 0, or 1 when the call failed. */
static int print_case(int index, const bit_case* c) {
  /* Each complex element takes two doubles, so order 12 needs 288. The vectors get the same room
     because up to n columns may be found. */
  size_t n = (size_t)c->n, size = n * n * 2;
  double* a = malloc(size * sizeof(double));
  double* b = malloc(size * sizeof(double));
  double* values = malloc(n * sizeof(double));
  double* vectors = malloc(size * sizeof(double));
  /* One block holds the four accuracy arrays of n doubles each, one after another, which lets the
     printing loop below walk them with a single index. */
  double* figures = malloc(4 * n * sizeof(double));
  matdiag_accuracy accuracy;
  matdiag_options options = options_of(c);
  int64_t found = 0, i;
  int status;
  accuracy.residual = figures;
  accuracy.gap = figures + n;
  accuracy.value_bound = figures + 2 * n;
  accuracy.angle_bound = figures + 3 * n;
  accuracy.orthogonality = 0.0;
  case_matrix(c->n, 0, a);
  /* B is filled for the standard problem too, although only the generalized call is given it. */
  case_matrix(c->n, 1, b);
  status = c->generalized ? matdiag_eigh_generalized(c->n, a, c->n, b, c->n, &options, values,
                                                     vectors, c->n, &found, &accuracy)
                          : matdiag_eigh(c->n, a, c->n, &options, values, vectors, c->n, &found,
                                         &accuracy);
  if (status == MATDIAG_OK) {
    /* Nothing goes to standard output before the status is known, so a failed case leaves no
       partial block there. */
    printf("case %d\n%016llx\n", index, (unsigned long long)found);
    for (i = 0; i < found; ++i) print_bits(values[i]);
    /* Only the found columns are printed: order 12 with 4 pairs gives 2 * 12 * 4 = 96 lines, and
       none when vectors were not asked for. */
    for (i = 0; c->vectors && i < 2 * c->n * found; ++i) print_bits(vectors[i]);
    for (i = 0; c->accuracy && i < 4 * (int64_t)n; ++i) {
      /* i % n is the position within one of the four arrays. With n = 12 and found = 5, indices 12
         to 16 print the gaps and 17 to 23 are skipped, since entries past found hold no result. */
      if (i % (int64_t)n < found) print_bits(figures[i]);
    }
    if (c->accuracy) print_bits(accuracy.orthogonality);
  } else {
    /* The message goes to standard error to keep it out of the text that is compared. */
    fprintf(stderr, "case %d: %s\n", index, matdiag_last_error());
  }
  free(a);
  free(b);
  free(values);
  free(vectors);
  free(figures);
  return status == MATDIAG_OK ? 0 : 1;
}

static int all_bits(void) {
  size_t index;
  /* The bound comes from the size of the table itself, so a row added to cases.h is picked up
     without a change here. */
  for (index = 0; index < sizeof kBitCases / sizeof kBitCases[0]; ++index) {
    if (print_case((int)index, &kBitCases[index]) != 0) return 1;
  }
  return 0;
}

/* The README's matrix [[2, -i], [i, 2]]: values 3 and 1; in a leading dimension of 3 too. */
static void check_example(void) {
  /* Columns come first and each element is a real and imaginary pair: a[2], a[3] is the lower left
     element i, and a[4], a[5] the upper right element -i. */
  double a[8] = {2, 0, 0, 1, 0, -1, 2, 0};
  /* The same matrix with a third, unused row in each column. The 99s are padding that would change
     the eigenvalues if the solver read them as elements. */
  double a3[12] = {2, 0, 0, 1, 99, 99, 0, -1, 2, 0, 99, 99};
  /* Twelve doubles are needed for the second call, whose two columns are three elements apart; the
     first call uses eight. */
  double values[2] = {0, 0}, vectors[12], again[2];
  int64_t found = 0;
  check(matdiag_eigh(2, a, 2, NULL, values, vectors, 2, &found, NULL) == MATDIAG_OK,
        "the example is solved with the default options (NULL)");
  check(found == 2 && values[0] == 3.0 && values[1] == 1.0, "the example's values are 3 and 1");
  /* This must come before the next call, which overwrites vectors. The first four doubles are the
     two complex components of the first column. */
  check(fabs(vectors[0] * vectors[0] + vectors[1] * vectors[1] + vectors[2] * vectors[2] +
             vectors[3] * vectors[3] - 1.0) < 1e-15,
        "the example's first vector has unit norm");
  /* again has no initial value; the && makes sure it is read only after a success. The NULL in
     place of &found shows that this output is optional. */
  check(matdiag_eigh(2, a3, 3, NULL, again, vectors, 3, NULL, NULL) == MATDIAG_OK &&
            again[0] == values[0] && again[1] == values[1],
        "a leading dimension above the order gives the same values");
  check(a[2] == 0 && a[3] == 1 && a3[4] == 99, "the matrix is left as it was");
  /* This holds only while the latest solve is a successful one, so no failing call may be put in
     between. */
  check(strcmp(matdiag_last_error(), "") == 0, "no last error after a success");
}

/* One call that must fail with `status`, leaving the outputs as they were. */
static void check_refusal(int got, int status, const double* values, const char* what) {
  char text[200];
  snprintf(text, sizeof text, "%s: status %d (%s), not %d", what, got, matdiag_error_message(got),
           status);
  check(got == status, text);
  snprintf(text, sizeof text, "%s: outputs untouched", what);
  /* The caller must set both elements to -7.0 beforehand. One array can then serve a series of
     refusals, because each is expected to leave the marks in place. */
  check(values[0] == -7.0 && values[1] == -7.0, text);
  snprintf(text, sizeof text, "%s: a message in words", what);
  /* The prefix with its colon and space is 9 characters long. No other solve may run between the
     refused call and this line. */
  check(strncmp(matdiag_last_error(), "matdiag: ", 9) == 0, text);
}

static void check_failures(void) {
  double a[8] = {2, 0, 0, 1, 0, -1, 2, 0};
  /* Hermitian, [[1, -2i], [2i, 1]], but with eigenvalues 3 and -1, so it passes as an argument and
     fails only as a positive definite B. */
  double not_definite[8] = {1, 0, 0, 2, 0, -2, 1, 0};
  double values[2] = {-7.0, -7.0}, vectors[8];
  matdiag_options o = matdiag_default_options();
  matdiag_options bad;
  check_refusal(matdiag_eigh(0, a, 2, &o, values, vectors, 2, NULL, NULL), MATDIAG_INVALID_ARGUMENT,
                values, "order 0");
  check_refusal(matdiag_eigh(2, NULL, 2, &o, values, vectors, 2, NULL, NULL),
                MATDIAG_INVALID_ARGUMENT, values, "NULL matrix");
  check_refusal(matdiag_eigh(2, a, 1, &o, values, vectors, 2, NULL, NULL), MATDIAG_INVALID_ARGUMENT,
                values, "lda below n");
  check_refusal(matdiag_eigh(2, a, 2, &o, values, vectors, 1, NULL, NULL), MATDIAG_INVALID_ARGUMENT,
                values, "ldv below n");
  check_refusal(matdiag_eigh(2, a, 2, &o, values, NULL, 2, NULL, NULL), MATDIAG_INVALID_ARGUMENT,
                values, "NULL vectors while vectors are wanted");
  /* check_refusal reads through its values pointer, so this case, where that pointer is NULL,
     tests the status alone. */
  check(matdiag_eigh(2, a, 2, &o, NULL, vectors, 2, NULL, NULL) == MATDIAG_INVALID_ARGUMENT,
        "NULL values");
  /* Each case starts again from the good options, so exactly one field is wrong and the refusal
     can be traced to it. */
  bad = o;
  bad.count = 3;
  check_refusal(matdiag_eigh(2, a, 2, &bad, values, vectors, 2, NULL, NULL),
                MATDIAG_INVALID_ARGUMENT, values, "count above n");
  bad = o;
  /* A NaN makes every ordered comparison false, so a plain range test can miss it. A negative eps
     is no refusal: cases.h uses -1.0 to get the default tolerance. */
  bad.eps = NAN;
  check_refusal(matdiag_eigh(2, a, 2, &bad, values, vectors, 2, NULL, NULL),
                MATDIAG_INVALID_ARGUMENT, values, "eps not a number");
  bad = o;
  bad.threads = -1;
  check_refusal(matdiag_eigh(2, a, 2, &bad, values, vectors, 2, NULL, NULL),
                MATDIAG_INVALID_ARGUMENT, values, "negative threads");
  check_refusal(
      matdiag_eigh_generalized(2, a, 2, not_definite, 2, &o, values, vectors, 2, NULL, NULL),
      MATDIAG_NOT_POSITIVE_DEFINITE, values, "B not positive definite");
}

/* Whether column j of the n-row vectors has a component of largest modulus (within 1e-15,
 * rounding aside) that is real and positive. */
static int canonical(const double* v, int n, int j) {
  /* Each column takes 2 * n doubles, so column 3 at order 12 starts at v[72]. */
  const double* c = v + 2 * j * n;
  double largest = 0.0;
  int i, found = 0;
  for (i = 0; i < n; ++i) largest = fmax(largest, hypot(c[2 * i], c[2 * i + 1]));
  for (i = 0; i < n; ++i) {
    /* Components that tie for the largest may differ by rounding, so one of them is enough. The
       imaginary part, by contrast, must be exactly zero. */
    if (hypot(c[2 * i], c[2 * i + 1]) >= largest - 1e-15 && c[2 * i] > 0.0 && c[2 * i + 1] == 0.0) {
      found = 1;
    }
  }
  return found;
}

/* On the order-12 test matrix, whose vectors eigch leaves in no particular phase: with the
 * canonical phase each has its largest component real and positive. */
static void check_canonical_phase(void) {
  /* An enumeration constant is a constant expression in C, which the sizes of the static arrays
     require; a const int is not. */
  enum { n = 12 };
  static double a[2 * n * n], values[n], vectors[2 * n * n];
  matdiag_options o = matdiag_default_options();
  int j, plain = 0, fixed = 0;
  case_matrix(n, 0, a);
  check(matdiag_eigh(n, a, n, &o, values, vectors, n, NULL, NULL) == MATDIAG_OK, "plain phase");
  for (j = 0; j < n; ++j) plain += canonical(vectors, n, j);
  o.canonical_phase = 1;
  check(matdiag_eigh(n, a, n, &o, values, vectors, n, NULL, NULL) == MATDIAG_OK, "fixed phase");
  for (j = 0; j < n; ++j) fixed += canonical(vectors, n, j);
  /* The first half keeps the test meaningful: if all twelve vectors had this phase by default, the
     second half would prove nothing about the option. */
  check(plain < n && fixed == n,
        "canonical phase: each vector's largest component real and positive (not so without)");
}

/* A selection of the eigenvalues 2 and 3 of diag(1, 2, 3), in ascending order. */
static void check_two_and_three(const matdiag_options* o, const char* what) {
  /* Element (i, i) of the order-3 matrix sits at 2 * (i + 3 * i), that is at 0, 8 and 16. */
  double d[18] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0};
  double values[3], vectors[18];
  /* -1 is no possible count, so a call that succeeds without storing one is caught. */
  int64_t found = -1;
  check(matdiag_eigh(3, d, 3, o, values, vectors, 3, &found, NULL) == MATDIAG_OK && found == 2 &&
            fabs(values[0] - 2.0) < 1e-13 && fabs(values[1] - 3.0) < 1e-13,
        what);
}

/* The options beyond count on the README's matrix [[2, -i], [i, 2]] (values 3 and 1, vectors
 * (1, i) / sqrt 2 and (1, -i) / sqrt 2) and on a diagonal matrix: each is accepted and does
 * what it says. */
static void check_options(void) {
  double a[8] = {2, 0, 0, 1, 0, -1, 2, 0};
  double d[18] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0};
  double values[3] = {-7.0, -7.0, -7.0}, vectors[18];
  /* Only two pairs exist in the order-2 problem, so the third element of each array should keep
     its -7.0. */
  double residual[3] = {-7.0, -7.0, -7.0}, gap[3] = {-7.0, -7.0, -7.0};
  double value_bound[3], angle_bound[3];
  matdiag_accuracy accuracy;
  matdiag_options o = matdiag_default_options();
  int64_t found = -1;
  accuracy.residual = residual;
  accuracy.gap = gap;
  accuracy.value_bound = value_bound;
  accuracy.angle_bound = angle_bound;
  accuracy.orthogonality = -7.0;

  o.orthogonality = MATDIAG_ORTHOGONALITY_FULL;
  /* The four products add up to the real part of the inner product of the two columns. */
  check(matdiag_eigh(2, a, 2, &o, values, vectors, 2, &found, NULL) == MATDIAG_OK && found == 2 &&
            fabs(values[0] - 3.0) < 1e-15 && fabs(values[1] - 1.0) < 1e-15 &&
            fabs(vectors[0] * vectors[4] + vectors[1] * vectors[5] + vectors[2] * vectors[6] +
                 vectors[3] * vectors[7]) < 1e-15,
        "full orthogonality: the values 3 and 1, orthogonal vectors");
  /* Going back to the defaults drops the previous setting, so each option is tried by itself. */
  o = matdiag_default_options();
  o.use_index_range = 1;
  /* Indices count from 1 in ascending order and include both ends, so 2 and 3 select two of the
     three eigenvalues. */
  o.index_first = 2;
  o.index_last = 3;
  check_two_and_three(&o, "index range 2 .. 3 of diag(1, 2, 3): 2 and 3, ascending");
  o = matdiag_default_options();
  o.use_value_range = 1;
  o.value_low = 1.5;
  o.value_high = 3.5;
  check_two_and_three(&o, "value range (1.5, 3.5] of diag(1, 2, 3): 2 and 3, ascending");
  /* The value range is still switched on and now lies wholly above the largest eigenvalue, 3. */
  o.value_low = 3.5;
  o.value_high = 9.0;
  /* The full orthogonality check stored 3 here, so the mark must be set again before it can show
     that nothing was written. */
  values[0] = -7.0;
  check(matdiag_eigh(3, d, 3, &o, values, vectors, 3, &found, NULL) == MATDIAG_OK && found == 0 &&
            values[0] == -7.0,
        "an empty value range: a success with found = 0");
  check_canonical_phase();
  o = matdiag_default_options();
  o.accuracy = 1;
  /* The eigenvalues 3 and 1 are each other's only neighbour, hence a gap of 2 for both. */
  check(matdiag_eigh(2, a, 2, &o, values, vectors, 2, &found, &accuracy) == MATDIAG_OK &&
            residual[0] >= 0.0 && residual[0] < 1e-14 && residual[1] >= 0.0 &&
            residual[1] < 1e-14 && fabs(gap[0] - 2.0) < 1e-14 && fabs(gap[1] - 2.0) < 1e-14 &&
            value_bound[0] >= residual[0] && angle_bound[0] < 1e-14 && residual[2] == -7.0 &&
            accuracy.orthogonality >= 0.0 && accuracy.orthogonality < 10.0,
        "accuracy: small residuals, gaps of 2, bounds, orthogonality, nothing past found");
  accuracy.residual = NULL;
  /* Without this reset the figure left by the previous call would satisfy the check below. */
  accuracy.orthogonality = -7.0;
  check(matdiag_eigh(2, a, 2, &o, values, vectors, 2, &found, &accuracy) == MATDIAG_OK &&
            accuracy.orthogonality >= 0.0,
        "accuracy with a NULL array: the others filled");
  check(matdiag_eigh(2, a, 2, &o, values, vectors, 2, &found, NULL) == MATDIAG_OK,
        "accuracy asked, no matdiag_accuracy given");
}

/* The new options' refusals, each leaving the outputs untouched. */
static void check_option_refusals(void) {
  double a[8] = {2, 0, 0, 1, 0, -1, 2, 0};
  double values[2] = {-7.0, -7.0}, vectors[8];
  int option;
  for (option = 0; option < 5; ++option) {
    /* Fresh options in every pass keep one case's settings from causing the next one's refusal. */
    matdiag_options o = matdiag_default_options();
    switch (option) {
      case 0: o.orthogonality = 2; break;
      /* The matrix has order 2, so the last index, 3, lies past its end. */
      case 1: o.use_index_range = 1; o.index_first = 2; o.index_last = 3; break;
      /* Equal limits are refused, unlike a proper range that merely contains no eigenvalue, which
         check_options expects to succeed with found = 0. */
      case 2: o.use_value_range = 1; o.value_low = 1.0; o.value_high = 1.0; break;
      /* A value range and a count are two ways to select pairs and may not be combined. */
      case 3: o.use_value_range = 1; o.value_high = 1.0; o.count = 1; break;
      /* The accuracy figures may not be asked for without the vectors. */
      default: o.accuracy = 1; o.vectors = 0; break;
    }
    check_refusal(matdiag_eigh(2, a, 2, &o, values, vectors, 2, NULL, NULL),
                  MATDIAG_INVALID_ARGUMENT, values, "an option out of range");
  }
}

/* An observer that counts its calls and cancels at the call given in its context. */
typedef struct watch {
  int calls;
  /* Counted from 1. The count only goes up from 0, so -1 is not reached and the solve runs to its
     end. */
  int cancel_at;
} watch;

static int count_and_cancel(void* context, int phase, int64_t done, int64_t total) {
  watch* w = (watch*)context;
  (void)phase;
  (void)done;
  (void)total;
  /* The call is counted first, so cancel_at = 1 answers 0 at the very first report. Later reports
     would get 1 again and push calls past cancel_at, which is how check_observer notices a solve
     that did not stop. */
  return ++w->calls != w->cancel_at;
}

/* An observer that lets the solve go on sees it and changes no bit; one that answers 0 gets
 * MATDIAG_CANCELLED with the outputs untouched. */
static void check_observer(void) {
  enum { n = 30 };
  static double a[2 * n * n], values[n], watched[n], vectors[2 * n * n];
  matdiag_options o = matdiag_default_options();
  watch w = {0, -1};
  int cancel_at;
  case_matrix(n, 0, a);
  check(matdiag_eigh(n, a, n, &o, values, vectors, n, NULL, NULL) == MATDIAG_OK, "unwatched");
  o.observer = count_and_cancel;
  o.observer_context = &w;
  check(matdiag_eigh(n, a, n, &o, watched, vectors, n, NULL, NULL) == MATDIAG_OK, "watched");
  check(w.calls > 4 && memcmp(values, watched, sizeof values) == 0,
        "the observer hears the phases and changes no bit");
  /* Spreads the cancellations over the solve: with 10 reports the step is 3, giving reports 1, 4,
     7 and 10. Each pass has its own watch, so w.calls stays fixed as the bound. */
  for (cancel_at = 1; cancel_at <= w.calls; cancel_at += w.calls / 3) {
    watch stop = {0, cancel_at};
    o.observer_context = &stop;
    /* The watched run filled this array, so the mark is needed before each cancelled solve. */
    watched[0] = -7.0;
    check(matdiag_eigh(n, a, n, &o, watched, vectors, n, NULL, NULL) == MATDIAG_CANCELLED &&
              stop.calls == cancel_at && watched[0] == -7.0,
          "a cancelled solve stops at the report that cancels it, outputs untouched");
    check(strstr(matdiag_last_error(), "cancelled") != NULL, "the cancellation's message");
  }
  {
    /* Order two, one of the special cases named in cases.h, must also report to the observer and
       honour its answer. */
    watch stop = {0, 1};
    double untouched[2] = {-7.0, -7.0};
    o.observer_context = &stop;
    check_refusal(matdiag_eigh(2, a, 2, &o, untouched, vectors, 2, NULL, NULL), MATDIAG_CANCELLED,
                  untouched, "order two cancelled");
  }
}

static void check_messages(void) {
  int status;
  /* The loop relies on the codes being consecutive, with MATDIAG_INTERNAL_ERROR the last; a code
     added after it would not be visited. */
  for (status = MATDIAG_OK; status <= MATDIAG_INTERNAL_ERROR; ++status) {
    check(strlen(matdiag_error_message(status)) > 0, "every status has a message");
  }
  check(strcmp(matdiag_error_message(99), "unknown status code") == 0, "an unknown status");
  check(strcmp(matdiag_error_message(MATDIAG_NOT_POSITIVE_DEFINITE),
               "B is not positive definite") == 0,
        "the message of MATDIAG_NOT_POSITIVE_DEFINITE");
}

int main(int argc, char** argv) {
  /* Returning here keeps the lines of the checks out of the output that is compared. */
  if (argc > 1 && strcmp(argv[1], "--bits") == 0) return all_bits();
  check_example();
  check_failures();
  check_options();
  check_option_refusals();
  check_observer();
  check_messages();
  if (failures == 0) printf("C interface: every check passed\n");
  /* The count is reduced to 0 or 1 because many systems keep only the low 8 bits of an exit
     status, where 256 failures would look like success. */
  return failures == 0 ? 0 : 1;
}
