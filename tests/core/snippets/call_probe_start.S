@ Entry point and call stubs of the calling-convention probe (call_probe.c).
@ Each stub is a guest function whose body is one supervisor call: the host
@ finds the arguments where the compiler put them and leaves the result
@ where the compiler looks for it. The numbers are those of the host's table
@ in call_aapcs_test.cpp. At the end, svc #0 reports probe_main's result
@ in r0.
    .syntax unified
    .arm
    .eabi_attribute 28, 1      @ arguments in VFP registers (hard-float)
    .global _start
_start:
    bl probe_main
    svc #0

    .macro stub name, number
    .global \name
    .type \name, %function
\name:
    svc #\number
    bx lr
    .size \name, . - \name
    .endm

    stub check, 1
    stub word_then_u64, 2
    stub float_then_double, 3
    stub u64_result, 4
    stub six_words, 5
    stub u64_after_three_words, 6
    stub u64_padded_on_stack, 7
    stub backfill, 8
    stub vfp_spill, 9
    stub seventeen_floats, 10
    stub guid_result, 11
    stub small_struct_result, 12
    stub ptrdiff_args, 13
    stub narrow_result_word, 14
    stub text_args, 15
    stub in_args, 16
    stub out_args, 17
    stub span_args, 18
    stub unchecked_args, 19
    stub thread_enum_u64, 20
    stub byte_result_word, 21

    .section .note.GNU-stack, "", %progbits
