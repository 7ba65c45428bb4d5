/*
 * Prints the message a code selects, with the text behind it, straight to stdout; null text prints
 * as nothing.
 */
#include "driver/report_error.h"

#include <cstdio>

int32_t ReportError(int32_t code, const char* text)
{
    const int32_t n = code & 0xFFF;
    // Declared outside the switch because message may still point to it at the printf.
    char numbered[16];
    const char* message = "";
    switch (n) {
    case 0:
        break;
    case 1:
        message = "File not found";
        break;
    case 2:
        message = "Read error";
        break;
    case 3:
        message = "Write error";
        break;
    case 40:
        message = "Can't allocate memory";
        break;
    default:
        snprintf(numbered, sizeof numbered, "Error #%i ", int(n));
        message = numbered;
        break;
    }
    printf("\n%s%s", message, text != nullptr ? text : "");
    return 0;
}
