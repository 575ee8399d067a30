/*
 * The state starts at 1, so each run yields the same sequence.
 */
#include "lcg.h"

static int lcg_state = 1;

int lcg_step(int* state) {
    *state = static_cast<int>(static_cast<unsigned>(*state) * 214013u + 2531011u);
    return (*state >> 16) & 32767;
}

int lcg_next() {
    return lcg_step(&lcg_state);
}
