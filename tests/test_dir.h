#pragma once
// A fresh temporary directory, removed with everything in it when the object goes. By default
// the test runs in it (the code under test uses relative paths such as config.ini, logs/ and
// screenshots/); TestDir::STAY leaves the working directory alone, for a directory that a
// server or a file test only points at.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

class TestDir {
  public:
    enum Mode { ENTER, STAY };

    explicit TestDir(Mode mode = ENTER) {
        std::string pattern = (std::filesystem::temp_directory_path() / "cragfire-test.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        path_ = pattern;
        if (mode == ENTER) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~TestDir() {
        if (!previous_.empty())
            std::filesystem::current_path(previous_);
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` in the directory; an absolute `name` stands for itself.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes `text` to `name` in the directory, making the directories on the way; returns the
    // file's path.
    std::string write(const std::string& name, const std::string& text) const {
        std::filesystem::path target = path_ / name;
        std::error_code ignored;
        std::filesystem::create_directories(target.parent_path(), ignored);
        std::ofstream out(target, std::ios::binary);
        out << text;
        return target.string();
    }
    // The content of `name` in the directory; empty when it cannot be read.
    std::string read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};
