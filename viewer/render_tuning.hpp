// The renderer's knobs for tests and benchmarks; the viewer needs none of
// them. Defined beside what each one turns: render_threads.cpp and
// render_reuse.cpp.
#pragma once

namespace render_tuning {
// How many threads count ahead of the painting. By default (any negative n)
// one fewer than the CPUs the process may run on, and at least one; 0 counts
// and paints by turns on the painting thread, as when no thread can start.
void set_counting_threads(int n);
// The number the next picture asks for.
int counting_threads();
// While held, a counting thread that has taken a batch does not count it
// until released, as when the system gives it no CPU time.
void hold_counting_threads(bool hold);
// How many of the counting threads the last picture was offered to have
// woken for it since.
int counting_threads_awake();
// The next picture counts every point again, copying none from the last.
void forget_last_picture();
// How many points the last picture copied from the one before it.
int copied_from_last();
}  // namespace render_tuning
