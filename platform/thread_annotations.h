// Lock annotations that clang's thread-safety analysis checks: which lock
// guards a field, which locks a function takes, gives back or needs held, and
// in which order locks are taken. Under other compilers (gcc, mingw) they
// expand to nothing, so they cost nothing and change no code.
#pragma once

#if defined(__clang__)
#define VLM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VLM_THREAD_ANNOTATION(x)
#endif

#define VLM_CAPABILITY(name) VLM_THREAD_ANNOTATION(capability(name))
#define VLM_SCOPED_CAPABILITY VLM_THREAD_ANNOTATION(scoped_lockable)
#define VLM_GUARDED_BY(lock) VLM_THREAD_ANNOTATION(guarded_by(lock))
#define VLM_PT_GUARDED_BY(lock) VLM_THREAD_ANNOTATION(pt_guarded_by(lock))
#define VLM_ACQUIRED_BEFORE(...) VLM_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VLM_ACQUIRED_AFTER(...) VLM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VLM_REQUIRES(...) VLM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VLM_ACQUIRE(...) VLM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VLM_RELEASE(...) VLM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VLM_TRY_ACQUIRE(...) VLM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VLM_EXCLUDES(...) VLM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VLM_RETURN_CAPABILITY(lock) VLM_THREAD_ANNOTATION(lock_returned(lock))
#define VLM_ASSERT_CAPABILITY(lock) VLM_THREAD_ANNOTATION(assert_capability(lock))
// The escape, for a function that deliberately reads or changes a guarded
// field without its lock: each use says why in a comment beside it.
#define VLM_NO_THREAD_SAFETY_ANALYSIS VLM_THREAD_ANNOTATION(no_thread_safety_analysis)
