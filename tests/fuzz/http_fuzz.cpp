// The HTTP response parser on arbitrary bytes, as received before the server closed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HttpRequest request{};
    request.data_size = (int)size;
    request.data_capacity = (int)size + 1;
    request.data = static_cast<char*>(malloc(size + 1));
    memcpy(request.data, data, size);
    request.reason_phrase = request.reason_phrase_text;
    request.content_type = request.content_type_text;
    int status = http_parse_response(&request);
    if (status != HTTP_STATUS_FAILED && status != HTTP_STATUS_COMPLETED)
        abort();
    if (request.response_data) {
        // The body lies inside what was received and is followed by the zero byte.
        if (request.response_data < request.data ||
            request.response_data + request.response_size != request.data + size ||
            request.response_data[request.response_size] != 0)
            abort();
    }
    if (strlen(request.reason_phrase_text) > 1023 || strlen(request.content_type_text) > 255)
        abort();
    free(request.data);
    return 0;
}
