/* Writes the benchmark sheet with libxlsxwriter: 100,000 rows x 10 columns of
   numbers, short texts and dates, the same data as the other writers. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <xlsxwriter.h>

#ifndef BENCH_ROWS /* the reading benchmark builds it for more rows */
#define BENCH_ROWS 100000
#endif
#define BENCH_COLS 10

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUT.xlsx\n", argv[0]);
    return 2;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  lxw_workbook* wb = workbook_new(argv[1]);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  char text[32];
  for (int r = 0; r < BENCH_ROWS; ++r) {
    for (int c = 0; c < BENCH_COLS; ++c) {
      if (c < 4) {
        worksheet_write_number(ws, r, c, r * 1.5 + c, NULL);
      } else if (c < 7) {
        snprintf(text, sizeof text, "t%d_%d", r % 1000, c);
        worksheet_write_string(ws, r, c, text, NULL);
      } else {
        worksheet_write_number(ws, r, c, 45000 + (r % 3650) + c * 0.25, date);
      }
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) return 1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("%.3f\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
