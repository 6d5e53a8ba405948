/*
 * Hooks the heap layer for its own lifetime and records each allocation request before deciding on
 * it, so refused requests show in count and sizes too.
 */
#include "testing/alloc_counter.h"

AllocationWatch::AllocationWatch() {
  observer_ = {&AllocationWatch::BeforeAllocate, this};
  vlmosSetObserver(&observer_);
}

AllocationWatch::~AllocationWatch() { vlmosSetObserver(nullptr); }

bool AllocationWatch::BeforeAllocate(void* context, uint32_t size) {
  auto* self = static_cast<AllocationWatch*>(context);
  const int index = self->count_++;
  self->sizes_.push_back(size);
  return self->allowed_ < 0 || index < self->allowed_;
}
