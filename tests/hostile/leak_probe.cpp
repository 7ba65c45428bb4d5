// Loses allocations on purpose: run under LeakSanitizer it must be caught,
// which shows that leak detection is on and works where the suite runs.
// Many blocks are lost, through a global, so that no copy of a pointer left
// in a register or on the stack can hide them all.
#include <cstdio>
#include <cstdlib>

void* volatile lastBlock = nullptr;

__attribute__((noinline)) static void LoseBlocks()
{
    for (int k = 0; k < 64; ++k)
        lastBlock = malloc(4096);
    lastBlock = nullptr;
}

int main()
{
    LoseBlocks();
    printf("64 blocks lost\n");
    return 0;
}
