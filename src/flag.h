#pragma once
// The country flags of the server browser: the codes whose position in the table is a flag's
// index, and the grid of the flag atlas. The client's texture module finds and places flags by
// them and the picture generator lays the atlas out by them, so the two cannot disagree.

constexpr int FLAG_COUNT = 251;
constexpr int FLAG_COLUMNS = 14;           // cells in an atlas row
constexpr float FLAG_CELL_U = 0.0703125f;  // a cell's width, of the atlas width (9/128)
constexpr float FLAG_CELL_V = 0.046875f;   // a cell's height, of the atlas height (3/64)
constexpr int FLAG_UNKNOWN_ROW = 20;       // the unknown country's cell: column 0 of this row

// The codes sorted by byte value (texture_flag_index bisects them); "LAN" stands for a server
// found on the local network.
extern const char* const FLAG_CODES[FLAG_COUNT];
