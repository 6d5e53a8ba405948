// Calls a one-argument function through a stub that records the stack pointer
// before the push and after the return: a callee that removes its own
// argument (the standard convention of every export) leaves a balance of 0,
// one that leaves it to the caller gives -4.
#pragma once

#include <cstdint>

__attribute__((noinline)) inline int StackBalanceOfCall(const void* function, uint32_t argument) {
  int balance;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %[arg]\n\t"
      "call *%[fn]\n\t"
      "movl %%esp, %[out]\n\t"
      "subl %%esi, %[out]\n\t"
      "movl %%esi, %%esp\n\t"
      : [out] "=&a"(balance)
      : [fn] "r"(function), [arg] "r"(argument)
      : "esi", "ecx", "edx", "memory", "cc");
  return balance;
}
