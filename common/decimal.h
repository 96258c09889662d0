#ifndef VOK_COMMON_DECIMAL_H
#define VOK_COMMON_DECIMAL_H

// Room for the digits of any unsigned long long and the terminator.
const int decimal_size = 21;

// Writes value in decimal, without leading zeros, at the end of digits and
// returns where the text starts.
const char *format_decimal(unsigned long long value, char (&digits)[decimal_size]);

#endif
