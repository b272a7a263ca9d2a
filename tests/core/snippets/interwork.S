@ ARM and Thumb interworking with VFP and NEON arithmetic. Results are
@ stored to the words at `results` (base in r0 at entry).
    .syntax unified
    .fpu neon-vfpv4
    .arm
    .global _start
_start:
    mov r9, r0
    adr r1, thumb_part + 1
    blx r1                     @ into Thumb; comes back with r2 = 7 * 6
    str r2, [r9, #0]
    @ VFP: single and double precision
    vmov.f32 s0, #1.5
    vmov.f32 s1, #2.5
    vmul.f32 s2, s0, s1        @ 3.75
    vstr s2, [r9, #4]
    vmov.f64 d2, #0.5
    vmov.f64 d3, #3.0
    vdiv.f64 d4, d3, d2        @ 6.0
    vsqrt.f64 d5, d4
    vstr d4, [r9, #8]
    @ NEON: four 32-bit lanes
    adr r1, lanes
    vld1.32 {q0}, [r1]
    vadd.i32 q1, q0, q0
    vmul.i32 q1, q1, q0        @ 2 * x * x
    add r1, r9, #16
    vst1.32 {q1}, [r1]
    bl thumb_return_test       @ Thumb function called with BL via veneer-free BLX below
    str r3, [r9, #32]
    mov r7, #1
    svc #0

thumb_return_test:
    push {lr}
    adr r3, thumb_add + 1
    mov r2, #40
    blx r3                     @ r3 = r2 + 2 in Thumb, returns with bx lr
    pop {pc}

    .align 4
lanes:
    .word 1, 2, 3, 0x10000

    .thumb
    .thumb_func
thumb_part:
    movs r2, #7
    movs r3, #6
    muls r2, r3, r2
    bx lr

    .thumb_func
thumb_add:
    adds r3, r2, #2
    bx lr
