// Stands in for the game in a demonstration run: shows its arguments, reads a
// file that the guest root ships in /quillon, and keeps a run counter in a
// save file under /home, as the game keeps its saves there.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char data_path[] = "/quillon/demo-data.txt";
static const char save_path[] = "/home/demo-save.txt";

int main(int argc, char **argv) {
    printf("demo: %d argument(s)\n", argc);
    for (int i = 0; i < argc; i++) printf("demo: argv[%d] = %s\n", i, argv[i]);

    char line[256];
    FILE *data = fopen(data_path, "r");
    if (data && fgets(line, sizeof line, data)) {
        line[strcspn(line, "\n")] = '\0';
        printf("demo: %s says \"%s\"\n", data_path, line);
    } else {
        printf("demo: %s is missing or empty\n", data_path);
    }
    if (data) fclose(data);

    unsigned runs = 0;
    FILE *save = fopen(save_path, "r");
    if (save) {
        if (fscanf(save, "runs=%u", &runs) != 1) runs = 0;
        fclose(save);
    }
    runs++;
    save = fopen(save_path, "w");
    if (!save || fprintf(save, "runs=%u\n", runs) < 0 || fclose(save) != 0) {
        printf("demo: cannot write %s\n", save_path);
        return 1;
    }
    printf("demo: wrote %s (run %u)\n", save_path, runs);
    return 0;
}
