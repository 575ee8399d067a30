#pragma once
// What the map's changes look like: the damage overlay and the falling pieces that the collapse
// worker cut off, drawn with the matrices and broken into particles with a sound. Main thread
// only; the map's own state lives in map.h.

// Main thread, while the collapse worker is idle: forgets every block's damage and every
// falling piece, waiting in debris_queue or in debris_table (meshes and GL buffers freed).
void map_debris_reset();
// Main thread, variable step: takes finished pieces from the worker and lets every piece fall,
// bounce and finally break into particles.
void map_debris_update(float dt);
// Main thread, after the chunks: darkens damaged blocks.
void map_damage_draw();
// Main thread, after the players: draws the falling pieces.
void map_debris_draw();
