// The stack-pointer probe for 32-bit Windows: a cdecl routine in i386 assembly, since only
// assembly can see the stack pointer on both sides of a call without the compiler adjusting
// it in between.
#include "stdcall_probe.h"

static_assert(sizeof(void*) == 4, "the probe is i386 code");

// cdecl: [ebp+8] fn, [ebp+12] args, [ebp+16] count, [ebp+20] sp_moved.
asm(R"(
    .text
    .globl _kq_probe_call
_kq_probe_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, %ebx          # callee-saved in every convention: the stack before the pushes
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %esp, %ecx
    subl %ebx, %ecx          # 0 when the callee removed exactly what was pushed
    movl %ebx, %esp          # restore the frame whatever the callee did
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");
