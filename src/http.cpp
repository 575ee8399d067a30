#include "http.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "log.h"

constexpr int HTTP_READ_SIZE = 4096;

// ---- creation --------------------------------------------------------------------------

struct HttpUrl {
    char host[256];
    char port[16];
    const char* path;  // points into the URL; empty when it has none
};

// Splits "http://host[:port][/path]". The host ends at the first ':' or '/', so a path that
// holds a colon does not end up in the host.
static bool url_parse(const char* url, HttpUrl* out) {
    const char* scheme = "http://";
    if (strncmp(url, scheme, strlen(scheme)) != 0)
        return false;
    const char* host = url + strlen(scheme);
    size_t host_length = strcspn(host, ":/");
    if (host_length >= sizeof out->host)
        return false;
    memcpy(out->host, host, host_length);
    out->host[host_length] = 0;
    const char* rest = host + host_length;
    if (*rest == ':') {
        size_t port_length = strcspn(rest + 1, "/");
        if (port_length >= sizeof out->port)
            return false;
        memcpy(out->port, rest + 1, port_length);
        out->port[port_length] = 0;
        rest += 1 + port_length;
    } else {
        strcpy(out->port, "80");
    }
    out->path = rest;
    return true;
}

// A non-blocking socket with its connect started, or -1.
static int connect_start(const HttpUrl& url) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(url.host, url.port, &hints, &found) != 0 || !found) {
        LOG_WARN("http: could not resolve %s", url.host);
        return -1;
    }
    int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    bool started = fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 &&
                   (connect(fd, found->ai_addr, found->ai_addrlen) == 0 || errno == EINPROGRESS ||
                    errno == EWOULDBLOCK);
    freeaddrinfo(found);
    if (!started) {
        LOG_WARN("http: could not connect to %s:%s", url.host, url.port);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

static void request_header_format(HttpRequest* request, const HttpUrl& url) {
    size_t sum = strlen(url.path) + strlen(url.host) + strlen(url.port);
    char* header = request->request_header;  // sum + 64 fits in its 256 bytes
    if (sum > 191) {
        header = request->request_header_large = static_cast<char*>(malloc(sum + 65));
        CHECK_ALLOCATION(header);
    }
    snprintf(header, sum + 65, "GET %s HTTP/1.0\r\nHost: %s:%s\r\n\r\n", url.path, url.host, url.port);
}

HttpRequest* http_get(const char* url) {
    HttpUrl parts;
    if (!url || !url_parse(url, &parts))
        return nullptr;
    int fd = connect_start(parts);
    if (fd < 0)
        return nullptr;
    HttpRequest* request = static_cast<HttpRequest*>(calloc(1, sizeof(HttpRequest)));
    CHECK_ALLOCATION(request);
    request->status = HTTP_STATUS_PENDING;
    request->socket = fd;
    request->connect_pending = 1;
    request->reason_phrase = request->reason_phrase_text;
    request->content_type = request->content_type_text;
    request->data_capacity = HTTP_BUFFER_START;
    request->data = static_cast<char*>(malloc(HTTP_BUFFER_START));
    CHECK_ALLOCATION(request->data);
    request_header_format(request, parts);
    return request;
}

void http_release(HttpRequest* request) {
    if (!request)
        return;
    if (request->socket >= 0)
        close(request->socket);
    free(request->request_header_large);
    free(request->data);
    free(request);
}

// ---- response parsing ------------------------------------------------------------------

// First occurrence of `needle` in data[begin, end), or null.
static const char* find(const char* begin, const char* end, const char* needle) {
    size_t n = strlen(needle);
    if (end - begin < (std::ptrdiff_t)n)
        return nullptr;
    return static_cast<const char*>(memmem(begin, end - begin, needle, n));
}

static void copy_cut(char* out, size_t size, const char* begin, const char* end) {
    size_t n = std::min(size - 1, (size_t)(end - begin));
    memcpy(out, begin, n);
    out[n] = 0;
}

int http_parse_response(HttpRequest* request) {
    const char* data = request->data;
    const char* end = data + request->data_size;
    request->data[request->data_size] = 0;
    request->status = HTTP_STATUS_FAILED;
    const char* header_end = find(data, end, "\r\n\r\n");
    if (!header_end)
        return request->status;
    const char* line_end = find(data, header_end + 2, "\r\n");
    const char* blank1 = static_cast<const char*>(memchr(data, ' ', line_end - data));
    if (!blank1)
        return request->status;
    const char* code = blank1 + 1;
    const char* blank2 = static_cast<const char*>(memchr(code, ' ', line_end - code));
    if (!blank2 || blank2 - code > 15)  // the code token has room for 15 characters
        return request->status;
    char code_text[16];
    copy_cut(code_text, sizeof code_text, code, blank2);
    request->status_code = atoi(code_text);
    copy_cut(request->reason_phrase_text, sizeof request->reason_phrase_text, blank2 + 1, line_end);

    // Header names are matched without regard to case; the body is never searched.
    request->content_type_text[0] = 0;
    const char* name = "Content-Type: ";
    for (const char* line = line_end + 2; line < header_end + 2; line = find(line, header_end + 2, "\r\n") + 2) {
        if (header_end + 2 - line > 14 && strncasecmp(line, name, strlen(name)) == 0) {
            const char* value = line + strlen(name);
            copy_cut(request->content_type_text, sizeof request->content_type_text, value,
                     find(value, header_end + 2, "\r\n"));
            break;
        }
    }
    int header_length = (int)(header_end + 4 - data);
    request->response_data = request->data + header_length;
    request->response_size = (unsigned)(request->data_size - header_length);
    request->status = request->status_code < 300 ? HTTP_STATUS_COMPLETED : HTTP_STATUS_FAILED;
    return request->status;
}

// ---- polling ---------------------------------------------------------------------------

static bool socket_ready(int fd, short events) {
    pollfd p = {fd, events, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR | POLLHUP));
}

// Makes room for `n` more bytes and the zero after them; false past the response limit.
static bool buffer_reserve(HttpRequest* request, int n) {
    int needed = request->data_size + n + 1;
    if (needed <= request->data_capacity)
        return true;
    if (needed > HTTP_RESPONSE_LIMIT)
        return false;
    int capacity = std::max(request->data_capacity * 2, needed);
    char* data = static_cast<char*>(malloc(capacity));
    CHECK_ALLOCATION(data);
    memcpy(data, request->data, request->data_size);
    free(request->data);
    request->data = data;
    request->data_capacity = capacity;
    return true;
}

static int connect_poll(HttpRequest* request) {
    if (!socket_ready(request->socket, POLLOUT))
        return request->status;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(request->socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        // A refused or unreachable connect would otherwise leave the request pending forever.
        request->status = HTTP_STATUS_FAILED;
        return request->status;
    }
    request->connect_pending = 0;
    return request->status;
}

static int request_send(HttpRequest* request) {
    const char* header = request->request_header_large ? request->request_header_large : request->request_header;
    ssize_t length = (ssize_t)strlen(header);
    ssize_t sent = send(request->socket, header, length, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return request->status;  // try again on the next poll
    if (sent != length)
        request->status = HTTP_STATUS_FAILED;
    else
        request->request_sent = 1;
    return request->status;
}

static int response_receive(HttpRequest* request) {
    char chunk[HTTP_READ_SIZE];
    while (socket_ready(request->socket, POLLIN)) {
        ssize_t n = recv(request->socket, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        if (n < 0) {
            request->status = HTTP_STATUS_FAILED;
            break;
        }
        if (n == 0)
            return http_parse_response(request);
        if (!buffer_reserve(request, (int)n)) {
            LOG_WARN("http: response over %i bytes dropped", HTTP_RESPONSE_LIMIT);
            request->status = HTTP_STATUS_FAILED;
            break;
        }
        memcpy(request->data + request->data_size, chunk, n);
        request->data_size += (int)n;
    }
    return request->status;
}

int http_process(HttpRequest* request) {
    if (request->status != HTTP_STATUS_PENDING)
        return request->status;
    if (request->connect_pending) {
        connect_poll(request);
        if (request->connect_pending)
            return request->status;
    }
    if (!request->request_sent)
        return request_send(request);
    return response_receive(request);
}
