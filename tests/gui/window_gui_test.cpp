// The window layer with the client started as the program starts: sizes asked for at run time
// stay within what the monitor offers, and an error of the X server is logged while play goes on.
#include <gtest/gtest.h>

#include "client_fixture.h"  // GLEW before any other GL header

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "config.h"
#include "log.h"
#include "main.h"
#include "window.h"

namespace {

class WindowLayer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { client_fixture::start({800, 600}); }
    static void TearDownTestSuite() { client_fixture::stop(); }
    void SetUp() override {
        log_file = tmpfile();
        ASSERT_NE(log_file, nullptr);
        log_set_file(log_file);
    }
    void TearDown() override {
        log_set_file(nullptr);
        fclose(log_file);
        settings.window_width = 800;
        settings.window_height = 600;
        win_reconfigure();
        frames_until([] { return size_is(800, 600); });
    }
    std::string logged() const {
        fflush(log_file);
        std::string text;
        rewind(log_file);
        char line[512];
        while (fgets(line, sizeof line, log_file))
            text += line;
        return text;
    }
    // Presents frames (each polls the window's events) until `done` holds, for at most 5 s.
    template <typename Done> static bool frames_until(Done done) {
        double start = glfwGetTime();
        while (!done()) {
            if (glfwGetTime() - start > 5)
                return false;
            frame_render();
            win_present();
        }
        return true;
    }
    static bool size_is(int width, int height) {
        int w = 0, h = 0;
        glfwGetWindowSize(window, &w, &h);
        return w == width && h == height;
    }
    FILE* log_file = nullptr;
};

TEST_F(WindowLayer, SizesAskedForAtRunTimeStayWithinTheMonitor) {
    int max_w = 0, max_h = 0, count = 0;
    const GLFWvidmode* modes = glfwGetVideoModes(glfwGetPrimaryMonitor(), &count);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; i++)
        max_w = std::max(max_w, modes[i].width), max_h = std::max(max_h, modes[i].height);
    struct Case {
        const char* name;
        int width, height, expected_w, expected_h;
    } cases[] = {
        {"width 0", 0, 600, WIN_MIN_WIDTH, 600},
        {"both below the minimum", 10, 10, WIN_MIN_WIDTH, WIN_MIN_HEIGHT},
        {"width 99999", 99999, 600, max_w, 600},
        {"the smallest", 320, 240, 320, 240},
    };
    for (const Case& c : cases) {
        settings.window_width = c.width;
        settings.window_height = c.height;
        win_reconfigure();
        EXPECT_EQ(settings.window_width, c.expected_w) << c.name;
        EXPECT_EQ(settings.window_height, c.expected_h) << c.name;
        EXPECT_TRUE(frames_until([&] { return size_is(c.expected_w, c.expected_h); })) << c.name;
        EXPECT_FALSE(win_should_close()) << c.name;
    }
    EXPECT_NE(logged().find("does not fit the monitor"), std::string::npos);
    EXPECT_EQ(logged().find("X error"), std::string::npos) << logged();
}

// A request the X server refuses (a window of width 0) would end the program under Xlib's own
// handler; the window layer's handler logs it and the frames go on.
TEST_F(WindowLayer, AnXErrorIsLoggedAndPlayGoesOn) {
    Display* display = glfwGetX11Display();
    ASSERT_NE(display, nullptr);
    XWindowChanges change{};
    change.width = 0;
    XConfigureWindow(display, glfwGetX11Window(window), CWWidth, &change);
    EXPECT_TRUE(frames_until([&] { return logged().find("X error") != std::string::npos; })) << logged();
    EXPECT_NE(logged().find("BadValue"), std::string::npos) << logged();
    // And it keeps running: more frames, the window still answers.
    for (int i = 0; i < 3; i++) {
        frame_render();
        win_present();
    }
    EXPECT_FALSE(win_should_close());
}

}  // namespace

int main(int argc, char** argv) {
    client_fixture::run_tests_and_exit(argc, argv);
}
