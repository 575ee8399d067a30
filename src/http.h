#pragma once
// A minimal non-blocking HTTP/1.0 client for plain "http://" URLs: one GET per request, polled
// once per frame; the response ends when the server closes the connection. No TLS, redirects,
// chunked transfer or keep-alive. Main thread only; each request owns its socket.

enum : int {
    HTTP_STATUS_PENDING = 0,
    HTTP_STATUS_COMPLETED = 1,
    HTTP_STATUS_FAILED = 2,
};

constexpr int HTTP_BUFFER_START = 65536;
// A response that grows past this is failed instead of taking the memory it asks for.
constexpr int HTTP_RESPONSE_LIMIT = 32 * 1024 * 1024;

struct HttpRequest {
    int status;
    int status_code;
    const char* reason_phrase;  // reason_phrase_text
    const char* content_type;   // content_type_text
    unsigned response_size;     // body length, without the zero byte after it
    char* response_data;        // the body inside `data`, followed by a zero byte
    int socket;
    int connect_pending;
    int request_sent;
    char request_header[256];
    char* request_header_large;  // heap copy of a longer header, or null
    char reason_phrase_text[1024];
    char content_type_text[256];
    int data_size;
    int data_capacity;
    char* data;  // status line, headers and body as received
};

// Starts a GET of `url`. Null when the URL does not begin with "http://", its host has 256 or
// more characters, its port more than 15, the host does not resolve or the connect fails at once.
HttpRequest* http_get(const char* url);
// Advances the request as far as it can without blocking; returns its status. A failed connect,
// a send or receive error, a malformed response and a status code of 300 or above all end as
// HTTP_STATUS_FAILED (status code and body stay readable when the response was parsed).
int http_process(HttpRequest* request);
// Closes the socket and frees the request (null is ignored).
void http_release(HttpRequest* request);

// Parses the `data_size` bytes in `data` as a whole response, as http_process does when the
// server closes the connection: sets status, status code, reason phrase, content type and body.
// `data` must have room for one byte more than data_size. Returns the new status.
int http_parse_response(HttpRequest* request);
