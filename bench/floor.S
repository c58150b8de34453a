// The least a program can do to write the line: two system calls, no run time.
        .globl  _start
        .text
_start:
        mov     $1, %eax                // write(1, line, 16)
        mov     $1, %edi
        lea     line(%rip), %rsi
        mov     $16, %edx
        syscall
        mov     $231, %eax              // exit_group(0)
        xor     %edi, %edi
        syscall

        .section .rodata
line:   .ascii  "Hello world 123\n"

        .section .note.GNU-stack, "", @progbits
