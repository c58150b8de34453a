// The least a program can do to write the line: two system calls, no run time.
        .globl  _start
        .text
_start:
#if defined(__x86_64__)
        mov     $1, %eax                // write(1, line, 16)
        mov     $1, %edi
        lea     line(%rip), %rsi
        mov     $16, %edx
        syscall
        mov     $231, %eax              // exit_group(0)
        xor     %edi, %edi
        syscall
#elif defined(__i386__)
        mov     $4, %eax                // write(1, line, 16)
        mov     $1, %ebx
        mov     $line, %ecx             // a fixed-address link: the absolute address
        mov     $16, %edx
        int     $0x80
        mov     $252, %eax              // exit_group(0)
        xor     %ebx, %ebx
        int     $0x80
#elif defined(__aarch64__)
        mov     x8, #64                 // write(1, line, 16)
        mov     x0, #1
        adr     x1, line
        mov     x2, #16
        svc     #0
        mov     x8, #94                 // exit_group(0)
        mov     x0, #0
        svc     #0
#elif defined(__mips__)
        .globl  __start                 // the entry MIPS's linker looks for
__start:
        .set    noreorder
        .option pic0                    // a fixed-address link: no GOT, no $gp to set up
#if _MIPS_SIM == _ABI64
        li      $v0, 5001               // write(1, line, 16)
        dla     $a1, line
#else
        li      $v0, 4004               // write(1, line, 16)
        la      $a1, line
#endif
        li      $a0, 1
        li      $a2, 16
        syscall
#if _MIPS_SIM == _ABI64
        li      $v0, 5205               // exit_group(0)
#else
        li      $v0, 4246               // exit_group(0)
#endif
        li      $a0, 0
        syscall
#elif defined(__arm__)
        mov     r7, #4                  // write(1, line, 16)
        mov     r0, #1
        ldr     r1, 1f
0:      add     r1, pc, r1              // pc reads two instructions ahead
        mov     r2, #16
        svc     #0
        mov     r7, #248                // exit_group(0)
        mov     r0, #0
        svc     #0
1:      .word   line - (0b + 8)
#elif defined(__powerpc64__)
        .abiversion 2                   // the entry is code, not a function descriptor
        li      0, 4                    // write(1, line, 16)
        li      3, 1
        bcl     20, 31, 1f              // the line's address, relative to here
1:      mflr    4
        addis   4, 4, (line - 1b)@ha
        addi    4, 4, (line - 1b)@l
        li      5, 16
        sc
        li      0, 234                  // exit_group(0)
        li      3, 0
        sc
#elif defined(__s390x__)
        lghi    %r2, 1                  // write(1, line, 16)
        larl    %r3, line
        lghi    %r4, 16
        svc     4
        lghi    %r2, 0                  // exit_group(0)
        svc     248
#elif defined(__riscv) && __riscv_xlen == 64
        li      a7, 64                  // write(1, line, 16)
        li      a0, 1
        lla     a1, line
        li      a2, 16
        ecall
        li      a7, 94                  // exit_group(0)
        li      a0, 0
        ecall
#elif defined(__loongarch__) && __loongarch_grlen == 64
        li.w    $a7, 64                 // write(1, line, 16)
        li.w    $a0, 1
        la.pcrel $a1, line
        li.w    $a2, 16
        syscall 0
        li.w    $a7, 94                 // exit_group(0)
        li.w    $a0, 0
        syscall 0
#else
#error "no floor for this architecture"
#endif

        .section .rodata
line:   .ascii  "Hello world 123\n"

        .section .note.GNU-stack, "", %progbits
