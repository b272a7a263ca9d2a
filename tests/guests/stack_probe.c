// Prints the initial process image as the guest sees it, one "key=value" line
// each: argc, argv, envp, every auxiliary vector entry in stack order, the
// strings that AT_PLATFORM, AT_EXECFN and AT_RANDOM point at, and the
// alignment of the initial stack pointer.
//
// The C start-up code pops argc off the initial stack and passes main the
// stack pointer that is left as argv, so argv - 1 is the stack pointer the
// program started with. (The word there no longer holds argc: the start-up
// code pushes its own values over it.)
#include <elf.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/auxv.h>

static const struct {
    unsigned type;
    const char *name;
} aux_names[] = {
    {AT_PHDR, "AT_PHDR"},       {AT_PHENT, "AT_PHENT"},   {AT_PHNUM, "AT_PHNUM"},
    {AT_PAGESZ, "AT_PAGESZ"},   {AT_BASE, "AT_BASE"},     {AT_FLAGS, "AT_FLAGS"},
    {AT_ENTRY, "AT_ENTRY"},     {AT_UID, "AT_UID"},       {AT_EUID, "AT_EUID"},
    {AT_GID, "AT_GID"},         {AT_EGID, "AT_EGID"},     {AT_SECURE, "AT_SECURE"},
    {AT_RANDOM, "AT_RANDOM"},   {AT_HWCAP, "AT_HWCAP"},   {AT_HWCAP2, "AT_HWCAP2"},
    {AT_CLKTCK, "AT_CLKTCK"},   {AT_PLATFORM, "AT_PLATFORM"}, {AT_EXECFN, "AT_EXECFN"},
    {AT_SYSINFO_EHDR, "AT_SYSINFO_EHDR"}, {AT_MINSIGSTKSZ, "AT_MINSIGSTKSZ"},
};

static const char *aux_name(unsigned type) {
    for (size_t i = 0; i < sizeof aux_names / sizeof aux_names[0]; i++)
        if (aux_names[i].type == type) return aux_names[i].name;
    return NULL;
}

int main(int argc, char **argv, char **envp) {
    uintptr_t sp = (uintptr_t)(argv - 1);
    printf("argc=%d\n", argc);
    printf("SP_MOD16=%u\n", (unsigned)(sp % 16));
    for (int i = 0; i < argc; i++) printf("argv[%d]=%s\n", i, argv[i]);
    printf("ARGV_NULL_TERMINATED=%d\n", argv[argc] == NULL);
    printf("ENVP_AFTER_ARGV=%d\n", envp == argv + argc + 1);

    int envc = 0;
    while (envp[envc]) {
        printf("envp[%d]=%s\n", envc, envp[envc]);
        envc++;
    }
    printf("envc=%d\n", envc);

    // The auxiliary vector follows envp's terminating null.
    const Elf32_auxv_t *auxv = (const Elf32_auxv_t *)(envp + envc + 1);
    int auxc = 0;
    int getauxval_agrees = 1;
    for (; auxv[auxc].a_type != AT_NULL; auxc++) {
        unsigned type = auxv[auxc].a_type;
        unsigned value = auxv[auxc].a_un.a_val;
        const char *name = aux_name(type);
        if (name)
            printf("%s=0x%08x\n", name, value);
        else
            printf("AT_%u=0x%08x\n", type, value);
        if (getauxval(type) != value) getauxval_agrees = 0;
    }
    printf("auxc=%d\n", auxc);
    printf("GETAUXVAL_AGREES=%d\n", getauxval_agrees);

    const char *platform = (const char *)getauxval(AT_PLATFORM);
    const char *execfn = (const char *)getauxval(AT_EXECFN);
    printf("AT_PLATFORM_STR=%s\n", platform ? platform : "(none)");
    printf("AT_EXECFN_STR=%s\n", execfn ? execfn : "(none)");

    const unsigned char *random = (const unsigned char *)getauxval(AT_RANDOM);
    if (random) {
        int nonzero = 0;
        printf("AT_RANDOM_BYTES=");
        for (int i = 0; i < 16; i++) {
            printf("%02x", random[i]);
            nonzero |= random[i];
        }
        printf("\nAT_RANDOM_NONZERO=%d\n", nonzero != 0);
    } else {
        printf("AT_RANDOM_NONZERO=0\n");
    }
    return 0;
}
