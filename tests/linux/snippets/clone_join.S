@ One clone, then a join through its clear-child-tid word.
@ In:  r0 clone flags, r1 child stack, r2 parent tid word, r3 TLS value,
@      r4 child tid word, r5 report area, r6 the word the parent joins on
@      (waits while it is not 0), r9 a word the child waits on while it is
@      0 before it exits (0: none), r10 an address the child gives to
@      set_tid_address (0: none), r12 when not 0 the exit code with which
@      the child ends the process through exit_group.
@ Out (parent): r8 the clone result, r11 the last futex WAIT result (-1:
@      no wait). Report (child): +0 r0 after clone, +4 sp, +8 gettid,
@      +12 get_tls, +16 the word at r4 as the child starts, +20 the result
@      of set_tid_address.
    .syntax unified
    .arm
    .global _start
_start:
    mov r7, #120            @ clone
    svc #0
    cmp r0, #0
    beq child
    mov r8, r0
    mvn r11, #0
join:
    ldr r2, [r6]
    cmp r2, #0
    beq joined
    mov r0, r6
    mov r1, #0              @ FUTEX_WAIT
    mov r3, #0              @ no time limit
    mov r7, #240            @ futex
    svc #0
    mov r11, r0
    b join
joined:
    mov r7, #1              @ exit
    svc #0

child:
    str r0, [r5]
    str sp, [r5, #4]
    ldr r0, [r4]
    str r0, [r5, #16]
    mov r7, #224            @ gettid
    svc #0
    str r0, [r5, #8]
    movw r7, #0x0006        @ ARM get_tls
    movt r7, #0x000F
    svc #0
    str r0, [r5, #12]
    cmp r10, #0
    beq 1f
    mov r0, r10
    movw r7, #256           @ set_tid_address
    svc #0
    str r0, [r5, #20]
1:  cmp r9, #0
    beq 3f
2:  ldr r2, [r9]
    cmp r2, #0
    bne 3f
    mov r0, r9
    mov r1, #0              @ FUTEX_WAIT
    mov r3, #0
    mov r7, #240
    svc #0
    b 2b
3:  cmp r12, #0
    beq 4f
    mov r0, r12
    mov r7, #248            @ exit_group
    svc #0
4:  mov r7, #1              @ exit
    svc #0
