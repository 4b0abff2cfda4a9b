// The memory functions of the phone's base library, libkavlo.so. A host build links the stand-ins of platform/host.
#pragma once

#include <cstddef>

extern "C" {

// Makes a manager that serves allocations out of the caller's block, which must outlive it. Null when the block is
// null or too small to hold the manager itself.
void* MMemMgrCreate(void* block, size_t size);

// Ends a manager, and with it every allocation still made under it. The block stays the caller's.
void MMemMgrDestroy(void* manager);

// Allocates under a manager, or from the heap when it is null. Null when there is no room. Any thread may call.
void* MMemAlloc(void* manager, size_t size);

// Returns an allocation to the manager that made it. A null block is ignored.
void MMemFree(void* manager, void* block);

void MMemCpy(void* destination, const void* source, size_t size);
void MMemSet(void* destination, int value, size_t size);
}
