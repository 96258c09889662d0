#include "common/decimal.h"

const char *format_decimal(unsigned long long value, char (&digits)[decimal_size]) {
  char *p = digits + decimal_size - 1;
  *p = '\0';
  do {
    *--p = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  return p;
}
