@ Calls the function at r0 until it returns 2 or r1 calls have been made;
@ r0 at exit is the function's last answer.
    .syntax unified
    .arm
    .global _start
_start:
    mov r4, r0
1:  blx r4
    cmp r0, #2
    beq 2f
    subs r1, r1, #1
    bne 1b
2:  mov r7, #1
    svc #0
