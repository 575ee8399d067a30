#pragma once
// A real GL context for tests that draw: a GLFW window under the test display, GLEW loaded, a
// 2D projection of the window's pixels, and pixel read-back.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdint>
#include <vector>

class GlContext {
  public:
    static constexpr int SIZE = 256;
    // Opens the window once per process; false when no display is available.
    static bool open() {
        static GLFWwindow* window = nullptr;
        if (window)
            return true;
        if (!glfwInit())
            return false;
        glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        glfwWindowHint(GLFW_DEPTH_BITS, 24);
        window = glfwCreateWindow(SIZE, SIZE, "cragfire test", nullptr, nullptr);
        if (!window)
            return false;
        glfwMakeContextCurrent(window);
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK)
            return false;
        glViewport(0, 0, SIZE, SIZE);
        glReadBuffer(GL_BACK);
        return true;
    }
    // GL projection in pixel coordinates (origin bottom-left), identity model-view, cleared to
    // black. Tests that place things through the matrix module load the same projection there.
    static void begin_2d() {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, SIZE, 0, SIZE, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        clear();
    }
    static void clear() {
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The whole back buffer, RGBA, row 0 at the bottom.
    static std::vector<uint8_t> read() {
        glFinish();
        std::vector<uint8_t> pixels(SIZE * SIZE * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    static const uint8_t* at(const std::vector<uint8_t>& pixels, int x, int y) {
        return &pixels[(static_cast<size_t>(y) * SIZE + x) * 4];
    }
};
