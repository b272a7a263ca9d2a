@ Long straight runs of code, which the translator takes in several blocks.
@ Each slot counts the instructions it runs in registers and ends the thread.
@ The runs are laid out for 32 conditional or repeated words at most in a
@ block (CodeFetch's limits; the test checks that they still are).
    .syntax unified
    .fpu vfpv3
    .arm
    .global _start
_start:

@ 0x0000: one condition throughout (100 times addeq), then 2 x 2500 plain
@ instructions, all in round-towards-zero mode: r1 = 100, r2 = r4 = 2500,
@ r5 = 1/3 rounded towards zero.
    .org 0x0000
    movs r0, #0                   @ Z set
    mov r3, #0x00C00000           @ FPSCR.RMode = towards zero
    vmsr fpscr, r3
    .rept 100
    addeq r1, r1, #1
    .endr
    .rept 2500
    add r2, r2, #1
    add r4, r4, #1
    .endr
    vmov.f32 s1, #1.0
    vmov.f32 s2, #3.0
    vdiv.f32 s0, s1, s2
    vmov r5, s0
    mov r7, #1
    svc #0

@ 0x6000: a block that ends with a branch to the next instruction right
@ where the run of conditional words reaches its limit, so that the next
@ block would end before its own first instruction (the first addeq is read
@ twice: the block before it ends there and the next begins there): r1 = 61.
    .org 0x6000
    movs r0, #0                   @ Z set
    .rept 30
    addeq r1, r1, #1
    .endr
    beq 1f
1:
    .rept 31
    addeq r1, r1, #1
    .endr
    mov r7, #1
    svc #0

@ 0x7000, Thumb: 100 IT blocks whose condition fails, in one repeated word;
@ r1 stays 0.
    .org 0x7000
    .thumb
    movs r0, #1                   @ Z clear
    .rept 100
    it eq
    addeq r1, r1, #1
    .endr
    movs r7, #1
    svc #0
