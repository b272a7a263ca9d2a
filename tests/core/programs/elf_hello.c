/* A small program with text, initialised data and bss, loaded (not run) by
   the ELF loader tests. */
#include <stdio.h>

int counter = 0x5a5a1234;
char scratch[100000];

int main(void) {
    puts("hello");
    return counter + scratch[7];
}
