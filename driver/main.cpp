/*
 * Passes the arguments to ZyntraxMain, whose result becomes the exit code.
 */
#include "driver/command_line.h"

int main(int argc, char** argv)
{
    return ZyntraxMain(argc, argv);
}
