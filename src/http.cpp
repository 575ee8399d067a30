/*
 * Downloads over HTTP GET in small steps driven by the caller. http_get builds a request with its
 * own libcurl easy and multi handles, http_process is then called repeatedly until the status is
 * no longer pending, and http_release ends it, whether it succeeded, failed or is still running.
 * While curl_multi_perform runs, the header and body callbacks fill the HttpRequest, and
 * transfer_done settles the final status. The body grows in one zero-terminated heap buffer that
 * the request owns.
 */
#include "http.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log.h"

// Read when a request is set up, so a change reaches later requests only; the failure log,
// however, prints the timeout and redirect limit in force at that moment.
HttpSettings http_settings = {"", HTTP_TIMEOUT_MS, HTTP_RESPONSE_LIMIT, HTTP_REDIRECT_LIMIT};

static const char HTTP_USER_AGENT[] = "cragfire/" CRAGFIRE_VERSION;

// ---- header lines --------------------------------------------------------------------------

// Copies a header value, cut to fit; control bytes become '?', as the text ends up in log lines.
static void copy_cut(char* out, size_t size, const char* begin, const char* end) {
    // One byte is kept for the final zero, so size must be at least 1.
    size_t n = std::min(size - 1, (size_t)(end - begin));
    for (size_t i = 0; i < n; i++) {
        // Taken as unsigned so that bytes from 0x80 up do not count as negative and turn into '?'.
        unsigned char c = (unsigned char)begin[i];
        out[i] = c < 0x20 || c == 0x7f ? '?' : (char)c;
    }
    out[n] = 0;
}

// The line need not end in a zero, so every read is bounded by end. Lines other than a status line
// or a content type are ignored.
void http_header_line(HttpRequest* request, const char* line, unsigned length) {
    const char* end = line + length;
    while (end > line && (end[-1] == '\n' || end[-1] == '\r'))
        end--;
    const char* status_word = "HTTP/";
    const char* type_name = "Content-Type:";
    size_t n = (size_t)(end - line);
    if (n > strlen(status_word) && memcmp(line, status_word, strlen(status_word)) == 0) {
        // Every response of a redirect chain starts here: what the last one says stays.
        request->status_code = 0;
        request->reason_phrase_text[0] = 0;
        request->content_type_text[0] = 0;
        const char* code = static_cast<const char*>(memchr(line, ' ', n));
        if (!code)
            return;
        code++;
        // Exactly three digits followed by a space or the end are accepted: "HTTP/1.1 404 Not
        // Found" gives 404 and "Not Found", "HTTP/2 200" gives 200 and no reason, and a code
        // written as 2000 leaves the status at 0.
        int value = 0, digits = 0;
        for (; code < end && *code >= '0' && *code <= '9' && digits < 3; code++, digits++)
            value = value * 10 + (*code - '0');
        if (digits != 3 || (code < end && *code != ' '))
            return;
        request->status_code = value;
        if (code < end && *code == ' ')
            copy_cut(request->reason_phrase_text, sizeof request->reason_phrase_text, code + 1, end);
    } else if (n >= strlen(type_name) && strncasecmp(line, type_name, strlen(type_name)) == 0) {
        // The name was matched in any letter case, as header names are case-insensitive. Blanks
        // before the value are dropped.
        const char* value = line + strlen(type_name);
        while (value < end && (*value == ' ' || *value == '\t'))
            value++;
        copy_cut(request->content_type_text, sizeof request->content_type_text, value, end);
    }
}

// libcurl treats any return other than the full byte count as an error, so the whole size is
// reported even where the parsed length was capped at 1 MiB.
static size_t header_received(char* data, size_t size, size_t count, void* user) {
    http_header_line(static_cast<HttpRequest*>(user), data,
                     (unsigned)std::min(size * count, (size_t)1u << 20));
    return size * count;
}

// ---- body ----------------------------------------------------------------------------------

// Makes room for `n` more bytes and the zero after them; false past the response limit.
static bool buffer_reserve(HttpRequest* request, size_t n) {
    // Counts the zero on both sides of the comparison. With a limit of 1000 and 990 bytes held, 10
    // more need 1001 and fit, while 11 more need 1002 and are refused.
    size_t needed = (size_t)request->data_size + n + 1;
    if (needed > (size_t)request->response_limit + 1)
        return false;
    if (needed <= (size_t)request->data_capacity)
        return true;
    // Doubling keeps the number of reallocations low for a body that arrives in many pieces; a
    // piece larger than that gets exactly what it needs.
    size_t capacity = std::max((size_t)request->data_capacity * 2, needed);
    char* data = static_cast<char*>(realloc(request->data, capacity));
    CHECK_ALLOCATION(data);
    // The block may have moved, and response_data is refreshed only in transfer_done, so it is not
    // to be read while the transfer runs.
    request->data = data;
    request->data_capacity = (int)capacity;
    return true;
}

static size_t body_received(char* data, size_t size, size_t count, void* user) {
    HttpRequest* request = static_cast<HttpRequest*>(user);
    size_t n = size * count;
    if (!buffer_reserve(request, n))
        return 0;  // libcurl ends the transfer with a write error
    memcpy(request->data + request->data_size, data, n);
    request->data_size += (int)n;
    request->data[request->data_size] = 0;
    return n;
}

// ---- creation ------------------------------------------------------------------------------

static void library_init() {
    // The global set-up must run once before other libcurl use; call_once also makes a second
    // thread wait until it has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!(info->features & CURL_VERSION_ASYNCHDNS))
            LOG_WARN(
                "http: this libcurl resolves names on the calling thread; a slow resolver stalls frames");
    });
}

bool http_url_accepted(const char* url) {
    if (!url || (strncmp(url, "http://", 7) != 0 && strncmp(url, "https://", 8) != 0))
        return false;
    library_init();
    CURLU* parts = curl_url();
    if (!parts)
        return false;
    char* host = nullptr;
    // The order matters: host is read only after curl_url_get has filled it. On failure it stays
    // null, which curl_free accepts.
    bool accepted = curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
                    curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] &&
                    strlen(host) <= (size_t)HTTP_HOST_LIMIT;
    curl_free(host);
    curl_url_cleanup(parts);
    return accepted;
}

// Once one option is refused the rest are skipped and false is returned, so http_get drops the
// request instead of running it with a restriction missing.
static bool transfer_setup(HttpRequest* request, CURL* easy, const char* url) {
    const HttpSettings& s = http_settings;
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, url) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // What was asked for over TLS is never handed on to plain HTTP.
    bool secure = strncmp(url, "https://", 8) == 0;
    ok = ok &&
         curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_MAXREDIRS, (long)s.redirect_limit) == CURLE_OK;
    // The first option checks the certificate chain, the second that the certificate names the
    // host asked for; each is needed beside the other.
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // The extra bundle replaces only the default file: the system's certificate directory
    // stays trusted beside it.
    if (s.ca_file[0])
        ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, s.ca_file) == CURLE_OK;
    // Limits the whole transfer, including the body, not just the connection.
    ok = ok && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, (long)s.timeout_ms) == CURLE_OK;
    // Lets libcurl refuse a response by its announced size; buffer_reserve counts the bytes that
    // really arrive, for responses that announce none.
    ok = ok && curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)s.response_limit) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
    // Settings come from config.ini only, not from proxy variables in the environment.
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK;
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // A release during name resolution leaves the resolver thread behind instead of joining it.
    ok = ok && curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, HTTP_USER_AGENT) == CURLE_OK;
    // libcurl keeps this pointer and the ones below, so the request must stay at its address until
    // the easy handle is cleaned up.
    ok = ok && curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->error_text) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_received) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, request) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, body_received) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, request) == CURLE_OK;
    return ok;
}

HttpRequest* http_get(const char* url) {
    if (!http_url_accepted(url))
        return nullptr;
    // Zeroed memory matters here: null handles tell http_release what was never created, and an
    // empty error text tells failure_log to use the generic message.
    HttpRequest* request = static_cast<HttpRequest*>(calloc(1, sizeof(HttpRequest)));
    CHECK_ALLOCATION(request);
    request->status = HTTP_STATUS_PENDING;
    request->reason_phrase = request->reason_phrase_text;
    request->content_type = request->content_type_text;
    // Copied, so that a later change of the settings does not move the limit of a running
    // transfer.
    request->response_limit = http_settings.response_limit;
    request->data_capacity = HTTP_BUFFER_START;
    request->data = static_cast<char*>(malloc(HTTP_BUFFER_START));
    CHECK_ALLOCATION(request->data);
    request->data[0] = 0;
    request->response_data = request->data;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    // Stored before the check below, so that http_release can free whichever handle was created.
    request->easy = easy;
    request->multi = multi;
    if (!easy || !multi || !transfer_setup(request, easy, url) ||
        curl_multi_add_handle(multi, easy) != CURLM_OK) {
        LOG_WARN("http: could not start a request for %s", url);
        http_release(request);
        return nullptr;
    }
    return request;
}

void http_release(HttpRequest* request) {
    if (!request)
        return;
    // The easy handle leaves the multi handle before either is cleaned up, the order libcurl asks
    // for. The request is freed last because the handles still point into it.
    if (request->multi && request->easy)
        curl_multi_remove_handle(request->multi, request->easy);
    if (request->easy)
        curl_easy_cleanup(request->easy);
    if (request->multi)
        curl_multi_cleanup(request->multi);
    free(request->data);
    free(request);
}

// ---- polling -------------------------------------------------------------------------------

static void failure_log(HttpRequest* request, CURLcode result, const char* url) {
    // The error buffer has the more specific text, but libcurl does not fill it for every failure.
    const char* detail = request->error_text[0] ? request->error_text : curl_easy_strerror(result);
    switch (result) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            LOG_WARN(
                "http: certificate of %s refused (%s); a server signed by an authority of its own needs "
                "that authority in the http_ca_file setting",
                url, detail);
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            LOG_WARN("http: could not resolve the host of %s (%s)", url, detail);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            LOG_WARN("http: %s timed out after %i ms (%s)", url, http_settings.timeout_ms, detail);
            break;
        // A write error arises when body_received returns 0 for a body past the limit, so both
        // codes get the same message.
        case CURLE_WRITE_ERROR:
        case CURLE_FILESIZE_EXCEEDED:
            LOG_WARN("http: response of %s over %i bytes dropped", url, request->response_limit);
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            LOG_WARN("http: %s redirected more than %i times", url, http_settings.redirect_limit);
            break;
        default:
            LOG_WARN("http: %s failed: %s", url, detail);
            break;
    }
}

static void transfer_done(HttpRequest* request, CURLcode result) {
    char* url = nullptr;
    // This is the last address after redirects, so the log names the server that answered. The
    // string belongs to the easy handle and must not be freed here.
    curl_easy_getinfo(request->easy, CURLINFO_EFFECTIVE_URL, &url);
    if (!url)
        url = const_cast<char*>("(no URL)");
    long code = 0;
    curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &code);
    // libcurl's own code takes precedence over the one parsed from the status line, which stays
    // when libcurl has none.
    if (code)
        request->status_code = (int)code;
    request->response_data = request->data;
    request->response_size = (unsigned)request->data_size;
    request->data[request->data_size] = 0;
    // Failure is the starting point, and only a 2xx answer gets past both returns: 204 completes,
    // 304 and 404 fail. The body received so far stays readable either way.
    request->status = HTTP_STATUS_FAILED;
    if (result != CURLE_OK) {
        failure_log(request, result, url);
        return;
    }
    if (request->status_code < 200 || request->status_code >= 300) {
        LOG_WARN("http: %s answered %i %s", url, request->status_code, request->reason_phrase_text);
        return;
    }
    request->status = HTTP_STATUS_COMPLETED;
}

// Calling this on a finished request just returns its status, so the caller may go on polling.
int http_process(HttpRequest* request) {
    if (request->status != HTTP_STATUS_PENDING)
        return request->status;
    int running = 0;
    // Does the work that is ready now and returns without waiting for the network.
    if (curl_multi_perform(request->multi, &running) != CURLM_OK) {
        LOG_WARN("http: the transfer could not be driven");
        request->status = HTTP_STATUS_FAILED;
        return request->status;
    }
    int queued = 0;
    // Completion is taken from the message queue rather than from running, because the message
    // carries the transfer's result. Without such a message the request stays pending.
    while (CURLMsg* message = curl_multi_info_read(request->multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == request->easy)
            transfer_done(request, message->data.result);
    return request->status;
}
