// What the HTTP client still reads itself, on arbitrary bytes: received header lines (status
// line, content type), URLs it is handed, and the list of URLs in a setting.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http.h"
#include "serverlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    HttpRequest request{};
    // Each line in turn, as libcurl hands them over, with its line end.
    for (size_t at = 0; at < size;) {
        const char* end = static_cast<const char*>(memchr(text + at, '\n', size - at));
        size_t length = end ? (size_t)(end - (text + at)) + 1 : size - at;
        http_header_line(&request, text + at, (unsigned)length);
        if (request.status_code < 0 || request.status_code > 999)
            abort();
        if (strnlen(request.reason_phrase_text, sizeof request.reason_phrase_text) > 1023 ||
            strnlen(request.content_type_text, sizeof request.content_type_text) > 255)
            abort();
        at += length;
    }

    std::string zero_ended(text, size);
    if (http_url_accepted(zero_ended.c_str()) && strncmp(zero_ended.c_str(), "http://", 7) != 0 &&
        strncmp(zero_ended.c_str(), "https://", 8) != 0)
        abort();

    std::vector<std::string> urls;
    serverlist_split_urls(zero_ended.c_str(), &urls);
    if (urls.size() > (size_t)SERVERLIST_URL_LIMIT)
        abort();
    for (const std::string& url : urls)
        if (url.empty() || url.find_first_of(" \t\r\n") != std::string::npos)
            abort();
    return 0;
}
