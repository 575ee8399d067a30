#pragma once
// A non-blocking HTTP and HTTPS client on libcurl: one GET per request, polled once per frame.
// Certificates are checked against the system's store (and an extra bundle when one is set),
// redirects followed up to a bound, chunked bodies decoded, names resolved off the main thread.
// Main thread only; each request owns its connection.

enum : int {
    HTTP_STATUS_PENDING = 0,
    HTTP_STATUS_COMPLETED = 1,
    HTTP_STATUS_FAILED = 2,
};

constexpr int HTTP_BUFFER_START = 65536;
// A response that grows past this is failed instead of taking the memory it asks for.
constexpr int HTTP_RESPONSE_LIMIT = 32 * 1024 * 1024;
constexpr int HTTP_REDIRECT_LIMIT = 5;
// A request that has not finished by then fails, so a server that accepts and then stalls
// cannot keep the browser waiting for ever.
constexpr int HTTP_TIMEOUT_MS = 10000;
constexpr int HTTP_HOST_LIMIT = 255;  // characters of the URL's host

// Read by http_get when a request starts; the settings in config.ini are copied in here.
struct HttpSettings {
    char ca_file[256];  // an extra bundle of trusted authorities (PEM), empty for none
    int timeout_ms;
    int response_limit;
    int redirect_limit;
};
extern HttpSettings http_settings;

struct HttpRequest {
    int status;
    int status_code;            // of the last response, after redirects; 0 without one
    const char* reason_phrase;  // reason_phrase_text
    const char* content_type;   // content_type_text
    unsigned response_size;     // body length, without the zero byte after it
    char* response_data;        // the body inside `data`, followed by a zero byte
    void* easy;                 // the libcurl transfer
    void* multi;                // its own multi handle, driven by http_process
    int response_limit;
    char reason_phrase_text[1024];
    char content_type_text[256];
    char error_text[256];  // libcurl's own words for a failure
    int data_size;
    int data_capacity;
    char* data;  // the body as received
};

// Starts a GET of `url`. Null when the URL does not begin with "http://" or "https://", does
// not parse, or its host has more than HTTP_HOST_LIMIT characters. Name resolution and the
// connect happen later, in http_process.
HttpRequest* http_get(const char* url);
// Advances the request as far as it can without blocking; returns its status. A failed
// resolution, connect, certificate check or transfer, a malformed response, a body over the
// limit, a timeout and a final status code of 300 or above all end as HTTP_STATUS_FAILED, with
// a log line saying why (status code and body stay readable when a response came).
int http_process(HttpRequest* request);
// Stops the transfer and frees the request (null is ignored).
void http_release(HttpRequest* request);

// Reads one received header line (with or without its line end): a status line
// "HTTP/<version> <code>[ <reason>]" starts a new response and sets status code and reason
// phrase, a "Content-Type:" line (any case) the content type. Other lines are ignored.
void http_header_line(HttpRequest* request, const char* line, unsigned length);
// True when `url` names a scheme and host http_get accepts.
bool http_url_accepted(const char* url);
