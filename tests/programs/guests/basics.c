// Standard output, standard error, arguments and the ways a program ends.
//
// Usage: basics QUILLON HOME TMP HOW CODE [WORDS...]
//   HOW: return  - main returns CODE
//        exit    - exit(CODE) after atexit handlers were registered
//        thread  - a second thread calls exit(CODE) while main waits to join it
//        _exit   - _exit(CODE): atexit handlers and buffered output are skipped
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include "common.h"

static int exit_code;

static void first_handler(void) { puts("atexit: registered first, runs last"); }
static void second_handler(void) { puts("atexit: registered second, runs first"); }

static void *exit_from_thread(void *arg) {
    (void)arg;
    puts("thread: calling exit");
    exit(exit_code);
}

int main(int argc, char **argv) {
    line_buffered_output();
    if (argc < 6) {
        fprintf(stderr, "usage: basics QUILLON HOME TMP HOW CODE [WORDS...]\n");
        return 2;
    }
    const char *how = argv[4];
    exit_code = atoi(argv[5]);
    printf("argc %d\n", argc);
    for (int i = 6; i < argc; i++) printf("word %d: [%s] (%zu bytes)\n", i - 5, argv[i], strlen(argv[i]));

    // Different routes to standard output.
    puts("puts line");
    fputs("fputs line\n", stdout);
    printf("%s %d %5.2f %x %c\n", "printf", 42, 3.14159, 0xBEEFu, 'z');
    putchar('p');
    putchar('\n');
    fwrite("fwrite line\n", 1, 12, stdout);
    // Several lines in one write: a line-buffered printf writes once.
    printf("block line 1\nblock line 2\nblock line 3\n");
    write(1, "raw write 1\nraw write 2\n", 24);
    // Standard error between them, unbuffered.
    fprintf(stderr, "stderr line %d\n", 1);
    write(2, "stderr raw write\n", 17);
    puts("stdout after stderr");
    char long_line[3001];
    for (int i = 0; i < 3000; i++) long_line[i] = (char)('a' + i % 26);
    long_line[3000] = '\0';
    puts(long_line);
    printf("utf-8 text: grüße, ½, ✓\n");

    atexit(first_handler);
    atexit(second_handler);
    if (strcmp(how, "return") == 0) {
        printf("returning %d\n", exit_code);
        return exit_code;
    }
    if (strcmp(how, "exit") == 0) {
        printf("exit(%d)\n", exit_code);
        exit(exit_code);
    }
    if (strcmp(how, "thread") == 0) {
        pthread_t t;
        pthread_create(&t, NULL, exit_from_thread, NULL);
        pthread_join(t, NULL);
        puts("not reached: the join returned");
        return 99;
    }
    if (strcmp(how, "_exit") == 0) {
        puts("_exit follows; the text after this line stays in the buffer");
        fputs("buffered, never written", stdout);
        _exit(exit_code);
    }
    printf("unknown HOW %s\n", how);
    return 2;
}
