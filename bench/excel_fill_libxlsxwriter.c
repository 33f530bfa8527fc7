/* The anchor of bench/excel_fill.sh: libxlsxwriter writing the cells of the filled
   report of bench_excel_fill from scratch: the merged bold title, the styled header,
   ROWS data rows with the same number formats, fills, borders and row height (dates as
   date serials), SUM and COUNTA under the data and the colour scale on the amounts.
   Usage: excel_fill_libxlsxwriter OUT.xlsx ROWS. Prints "total", "peak_rss_mb" and
   "output_bytes" as bench_excel_fill does. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <xlsxwriter.h>

#define NCOLS 10

/* Days of 2020-01-01 + d since 1899-12-30, as a spreadsheet's date serial. */
static double serial(int d) { return 43831.0 + d; }

static lxw_format* box(lxw_workbook* wb, lxw_color_t fill, const char* num) {
  lxw_format* f = workbook_add_format(wb);
  format_set_pattern(f, LXW_PATTERN_SOLID);
  format_set_bg_color(f, fill);
  format_set_border(f, LXW_BORDER_THIN);
  if (num) format_set_num_format(f, num);
  return f;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s OUT.xlsx ROWS\n", argv[0]);
    return 2;
  }
  const int rows = atoi(argv[2]);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  lxw_workbook* wb = workbook_new(argv[1]);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Report");
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  worksheet_merge_range(ws, 0, 0, 0, NCOLS - 1, "Monthly sales", bold);
  static const char* heads[NCOLS] = {"ID", "Amount", "Qty", "Price", "Name", "Region", "Code", "Date", "Time", "Due"};
  static const char* nums[NCOLS] = {"0", "#,##0.00", "0", "0.0", NULL, NULL, NULL, "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss",
                                   "yyyy-mm-dd"};
  lxw_format* head = box(wb, 0xD9D9D9, NULL);
  format_set_bold(head);
  lxw_format* cell[NCOLS];
  for (int c = 0; c < NCOLS; ++c) {
    worksheet_write_string(ws, 1, c, heads[c], head);
    cell[c] = box(wb, 0xFFF2CC, nums[c]);
  }
  char text[32];
  for (int r = 0; r < rows; ++r) {
    const int row = r + 2;
    worksheet_set_row(ws, row, 14, NULL);
    worksheet_write_number(ws, row, 0, r + 1, cell[0]);
    worksheet_write_number(ws, row, 1, r * 1.5 + 0.25, cell[1]);
    worksheet_write_number(ws, row, 2, r % 100, cell[2]);
    worksheet_write_number(ws, row, 3, (r % 1000) / 10.0, cell[3]);
    snprintf(text, sizeof text, "name%d", r % 3000);
    worksheet_write_string(ws, row, 4, text, cell[4]);
    snprintf(text, sizeof text, "region%d", r % 8);
    worksheet_write_string(ws, row, 5, text, cell[5]);
    snprintf(text, sizeof text, "C%d", r % 10000);
    worksheet_write_string(ws, row, 6, text, cell[6]);
    for (int c = 7; c < NCOLS; ++c) {
      double v = serial((int)(((long)r * 7 + c) % 3650));
      if (c == 8) v += (14 * 3600 + 5 * 60 + 9) / 86400.0;
      worksheet_write_number(ws, row, c, v, cell[c]);
    }
  }
  char formula[64];
  snprintf(formula, sizeof formula, "=SUM(B3:B%d)", rows + 2);
  worksheet_write_formula(ws, rows + 2, 1, formula, NULL);
  snprintf(formula, sizeof formula, "=SUM(C3:C%d)", rows + 2);
  worksheet_write_formula(ws, rows + 2, 2, formula, NULL);
  snprintf(formula, sizeof formula, "=COUNTA(E3:E%d)", rows + 2);
  worksheet_write_formula(ws, rows + 2, 4, formula, NULL);
  lxw_conditional_format scale = {0};
  scale.type = LXW_CONDITIONAL_2_COLOR_SCALE;
  scale.min_color = 0xF8696B;
  scale.max_color = 0x63BE7B;
  worksheet_conditional_format_range(ws, 2, 1, rows + 1, 1, &scale);
  if (workbook_close(wb) != LXW_NO_ERROR) return 1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  struct stat st;
  stat(argv[1], &st);
  printf("total %.3f\npeak_rss_mb %.0f\noutput_bytes %lld\n",
         (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, ru.ru_maxrss / 1024.0, (long long)st.st_size);
  return 0;
}
