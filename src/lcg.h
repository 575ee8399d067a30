#pragma once
// The client's private random generator (the shot spread), apart from the C library's rand.
// Main thread only.

// Next value 0..32767 of the private generator (never reseeded).
int lcg_next();
// One step of that generator on `state`: state = state * 214013 + 2531011 (wrapping), then
// (state >> 16) & 32767. Pure.
int lcg_step(int* state);
