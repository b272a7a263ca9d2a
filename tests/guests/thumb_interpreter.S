@ Stands in for the dynamic linker with an entry in Thumb code (the entry
@ address is odd): it prints one line and ends the run with exit code 4.
    .syntax unified
    .thumb
    .global _start
    .type _start, %function
_start:
    movs r0, #1             @ standard output
    adr r1, text
    movs r2, #(text_end - text)
    movs r7, #4             @ write
    svc #0
    movs r0, #4
    movs r7, #248           @ exit_group
    svc #0
    .align 2
text:
    .ascii "the interpreter runs in Thumb state\n"
text_end:
