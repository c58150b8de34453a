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
#elif defined(__aarch64__)
        mov     x8, #64                 // write(1, line, 16)
        mov     x0, #1
        adr     x1, line
        mov     x2, #16
        svc     #0
        mov     x8, #94                 // exit_group(0)
        mov     x0, #0
        svc     #0
#else
#error "no floor for this architecture"
#endif

        .section .rodata
line:   .ascii  "Hello world 123\n"

        .section .note.GNU-stack, "", @progbits
