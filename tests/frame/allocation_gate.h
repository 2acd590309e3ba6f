// An allocation that a test can hold up: the next allocation (operator new)
// of a thread that armed the gate waits until the test lets it go. Code that
// allocates while it holds a lock shared by all threads then holds every
// other thread up meanwhile, which a test can see.
#pragma once

namespace allocation_gate {

// Arms the gate for the calling thread's next allocation.
void arm();
// Returns once an armed allocation waits at the gate.
void waitUntilHeld();
// Lets the waiting allocation (and every later armed one) go on.
void letGo();

}  // namespace allocation_gate
