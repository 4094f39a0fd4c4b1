// A thread's own object kept on the heap, made at its first use and destroyed when the
// thread ends, as a thread_local object of its type would be.
//
// Declared thread_local, it puts only a pointer in the thread's block of the library. The
// runtime's libraries are loaded after the interpreter starts: a small block fits the
// loader's spare static space, where a read of thread data is a load through a fixed
// offset rather than a call into the loader. Large or rarely read thread data goes here.
#pragma once
#ifndef QYR_PYX_PYXTHREAD_HPP
#define QYR_PYX_PYXTHREAD_HPP

#include <cxxabi.h>

#include <utility>

// This library's handle, as the compiler declares it for the ends of its static objects.
extern void* __dso_handle __attribute__((__visibility__("hidden")));

namespace qyr::pyx {

template <class T>
class ThreadHeap {
 public:
  constexpr ThreadHeap() = default;
  ThreadHeap(const ThreadHeap&) = delete;
  ThreadHeap& operator=(const ThreadHeap&) = delete;

  T& operator*() {
    T* p = p_;
    return __builtin_expect(p != nullptr, 1) ? *p : Make();
  }
  T* operator->() { return &**this; }

 private:
  [[gnu::noinline]] T& Make() {
    p_ = new T();
    // Ends with the thread's other thread_local objects, in the reverse order of their
    // making; a use during that end makes it again, and it is ended again.
    __cxxabiv1::__cxa_thread_atexit(&End, this, &__dso_handle);
    return *p_;
  }
  static void End(void* self_) { delete std::exchange(static_cast<ThreadHeap*>(self_)->p_, nullptr); }

  T* p_ = nullptr;
};

}  // namespace qyr::pyx

#endif
