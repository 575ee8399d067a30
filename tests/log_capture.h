#pragma once
// The log lines written while a LogCapture lives, for tests that look for what was logged. One
// definition for every test file: they are linked into one program.
#include <cstdio>
#include <string>

#include "log.h"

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
    bool has(const std::string& words) const { return text().find(words) != std::string::npos; }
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
