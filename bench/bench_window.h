#pragma once
// A hidden 64 x 64 GL window for the benchmarks that time GL work off screen, with the client's
// capability check and the overview texture the chunk results are drawn into. Header only:
// every bench/*.cpp is a program of its own.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "chunk.h"
#include "tesselator.h"
#include "texture.h"

inline bool bench_open_window(const char* title) {
    if (!glfwInit())
        return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, title, nullptr, nullptr);
    if (!window)
        return false;
    glfwMakeContextCurrent(window);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK)
        return false;
    gl_capabilities_check();
    texture_create_buffer(&texture_minimap, 512, 512, nullptr, 1);
    return true;
}

// Frees every chunk's buffer, as before a first join: no chunk has one yet.
inline void bench_free_chunk_buffers() {
    for (auto& row : chunks)
        for (Chunk& c : row)
            if (c.created) {
                geometry_buffer_free(&c.buffer);
                c.buffer = GeometryBuffer{};
                c.created = 0;
            }
}
