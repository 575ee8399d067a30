#pragma once
// Helpers shared by the renderer's tests.
#include <cstdio>
#include <string>
#include <vector>

#include "log.h"

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() : file_(tmpfile()) {
        log_set_quiet(true);
        log_set_file(file_);
    }
    ~LogCapture() {
        log_set_file(nullptr);
        log_set_quiet(false);
        if (file_)
            fclose(file_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::string out;
        if (!file_)
            return out;
        fflush(file_);
        long end = ftell(file_);
        rewind(file_);
        out.resize(static_cast<size_t>(end));
        size_t got = fread(out.data(), 1, out.size(), file_);
        out.resize(got);
        fseek(file_, 0, SEEK_END);
        return out;
    }
    int count(const std::string& needle) const {
        std::string all = text();
        int n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            n++;
        return n;
    }

private:
    FILE* file_;
};

#include <dirent.h>
#include <unistd.h>

// Its own namespace: tests/loopback.h has another TempDir, and one binary links both.
namespace render_test {

// A fresh directory under /tmp, removed with its files when the object goes.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/cragfire-render-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "/tmp";
    }
    ~TempDir() {
        for (const std::string& file : files_)
            unlink(file.c_str());
        rmdir(path_.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file in the directory and returns its path.
    std::string write(const std::string& name, const std::string& bytes) {
        std::string file = path_ + "/" + name;
        FILE* f = fopen(file.c_str(), "wb");
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        files_.push_back(file);
        return file;
    }
    // Remembers a file someone else wrote so that it is removed too.
    void adopt(const std::string& name) { files_.push_back(path_ + "/" + name); }

private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace render_test
using render_test::TempDir;
