// The stack-pointer probe for 64-bit Windows, in x86-64 assembly, since only assembly can see
// the stack pointer on both sides of a call without the compiler adjusting it in between.
#include "stdcall_probe.h"

static_assert(sizeof(void*) == 8, "the probe is x86-64 code");

// The Microsoft x64 convention, for the probe as for the callee: rcx fn, rdx args, r8d count,
// r9 sp_moved. The first four arguments go in rcx, rdx, r8 and r9 with their home slots on
// the stack, the rest after them on the stack; the stack is 16-byte aligned at the call, and
// the caller removes what it put there, so the callee must return with rsp as it found it.
asm(R"(
    .text
    .globl kq_probe_call
kq_probe_call:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %rsi
    pushq %rdi
    pushq %r12
    pushq %r13
    pushq %r14               # six pushes after rbp: rsp is 16-byte aligned again
    movq %rcx, %r12
    movq %rdx, %rsi
    movl %r8d, %r13d
    movq %r9, %r14
    movl %r13d, %eax         # room for max(count, 4) slots, rounded up to 16 bytes
    cmpl $4, %eax
    jae 1f
    movl $4, %eax
1:  leaq 15(,%rax,8), %rax
    andq $-16, %rax
    subq %rax, %rsp
    movq %rsp, %rbx          # callee-saved: the stack pointer at the call
    xorl %ecx, %ecx
2:  cmpl %r13d, %ecx
    jae 3f
    movq (%rsi,%rcx,8), %rax
    movq %rax, (%rsp,%rcx,8)
    incl %ecx
    jmp 2b
3:  movq (%rsp), %rcx
    movq 8(%rsp), %rdx
    movq 16(%rsp), %r8
    movq 24(%rsp), %r9
    call *%r12
    movq %rsp, %rcx
    subq %rbx, %rcx          # 0 when the callee returned with the stack as it found it
    movl %ecx, (%r14)
    leaq -48(%rbp), %rsp     # restore the frame whatever the callee did
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbx
    popq %rbp
    ret
)");
