@ Supervisor calls: the handler's r0 is what the guest sees after the call,
@ and execution resumes at the next instruction.
    .syntax unified
    .arm
    .global _start
_start:
    mov r7, #20          @ getpid
    svc #0
    mov r4, r0
    movw r7, #0x0006     @ ARM get_tls
    movt r7, #0x000F
    svc #0
    mov r5, r0
    adr r6, after        @ r6: where execution must resume
    mov r7, #224         @ gettid
    svc #0
after:
    mov r8, r0
    mov r7, #1           @ exit
    svc #0
