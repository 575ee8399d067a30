#pragma once
// The user's settings and key bindings, kept in config.ini.

// One record of the user's settings: `settings` is in force, `settings_pending` is the copy
// the settings menu edits (the settings table points into it).
struct Settings {
    char name[16];
    int ambient_occlusion;
    float view_distance;
    int window_width;
    int window_height;
    int multisamples;
    int fullscreen;
    int greedy_meshing;
    int vsync;  // 0 off, 1 vertical sync, above 1 a frame cap in frames per second
    float mouse_sensitivity;
    int show_news;
    int show_fps;
    int volume;  // 0..10
    int voxlap_models;
    int force_displaylist;
    int invert_y;
    int smooth_fog;
    float camera_fov;
    int hold_down_sights;
};

extern Settings settings;
extern Settings settings_pending;
