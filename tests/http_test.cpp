// The HTTP client against tests/support/http_server.py and `openssl s_server` on loopback.
#include "http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

// Polls until the request is no longer pending; gives up (pending) after ten seconds.
int finish(HttpRequest* request) {
    // A poll that is still pending is followed by a 1 ms sleep, so 10000 rounds take at least ten
    // seconds. The loop stops at the first status other than pending.
    for (int i = 0; i < 10000 && http_process(request) == HTTP_STATUS_PENDING; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read from the request and not from the last poll, so a request that ran out of rounds comes
    // back as HTTP_STATUS_PENDING and fails a test that expects completed or failed.
    return request->status;
}

// Built from pointer and length, because a body may hold zero bytes: "ab\0Content-Type: no" would
// end after "ab" if it were read as a C string.
std::string body(const HttpRequest* request) {
    return std::string(request->response_data, request->response_size);
}

// Settings changed by one test, put back when it ends.
struct SettingsRestore {
    // The copy is taken when the object is constructed, so it has to be declared before the test
    // changes http_settings. The destructor also runs when an ASSERT leaves the test early, which
    // keeps a changed limit or timeout from reaching the next test.
    HttpSettings saved = http_settings;
    ~SettingsRestore() { http_settings = saved; }
};

// Builds a whole chunked response, status line and headers included, for a .raw file. `piece` must
// be above zero, or the loop would not advance. For the 21 bytes of the JSON list and a piece of 4
// it writes five chunks of 4 bytes and one of 1.
std::string chunked(const std::string& text, size_t piece) {
    std::string out =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n";
    // An empty text writes no chunk here, as it must: a chunk of size zero would already mark the
    // end of the body.
    for (size_t at = 0; at < text.size(); at += piece) {
        std::string part = text.substr(at, piece);
        char size[16];
        // Chunk sizes are hexadecimal in HTTP: 300 bytes are announced as 12c, and the last 101 of
        // a 1001-byte text as 65. The size counts the data alone, without the line end that
        // follows it.
        snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    // The zero-size chunk and the empty line after it end the body. Without them the client could
    // not tell a finished response from one that was cut off.
    return out + "0\r\n\r\n";
}

std::string gzip(const std::string& text) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    // The bound is the worst case for this input size, so the compression below cannot run out of
    // room and return 0. The string then shrinks to the bytes really written.
    std::string out(libdeflate_gzip_compress_bound(c, text.size()), 0);
    out.resize(libdeflate_gzip_compress(c, text.data(), text.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Header lines as libcurl hands them over, one after the other into one request.
TEST(HttpHeader, StatusLinesAndContentTypeAreRead) {
    // The state expected after the line has been read, not what the line alone sets: fields the
    // line does not touch keep their value from the cases before it.
    struct Case {
        std::string line;
        int code;
        std::string reason;
        std::string type;
    };
    // The order of the cases matters, as they share one request. A Content-Type line leaves code
    // and reason alone, while a new status line replaces both and clears the type, even when it is
    // malformed. Overlong text is cut, 2000 characters of reason to 1023 and 300 of type to 255,
    // and a code must have exactly three digits or it reads as 0.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200, "OK", ""},
        {"content-type: text/plain; charset=utf-8\r\n", 200, "OK", "text/plain; charset=utf-8"},
        {"Content-Type:application/json", 200, "OK", "application/json"},
        {"X-Content-Type: no\r\n", 200, "OK", "application/json"},
        {"HTTP/2 404\r\n", 404, "", ""},  // a new response: the old type goes
        {"HTTP/1.0 301 Moved Permanently\r\n", 301, "Moved Permanently", ""},
        {"HTTP/1.0 503 \x1b[31mred\ttab\r\n", 503, "?[31mred?tab", ""},  // no control bytes in logs
        {"HTTP/1.0 2000 OK\r\n", 0, "", ""},
        {"HTTP/1.1 20 OK\r\n", 0, "", ""},
        {"HTTP/1.1 abc\r\n", 0, "", ""},
        {"HTTP/1.1\r\n", 0, "", ""},
        {"HTTP/1.1 204 " + std::string(2000, 'r') + "\r\n", 204, std::string(1023, 'r'), ""},
        {"Content-Type: " + std::string(300, 't'), 204, std::string(1023, 'r'), std::string(255, 't')},
        {"\r\n", 204, std::string(1023, 'r'), std::string(255, 't')},
    };
    HttpRequest request{};
    for (const Case& c : cases) {
        // The length is passed along because a line need not end in a line break or a terminator;
        // two of the Content-Type cases have no line break at all.
        http_header_line(&request, c.line.data(), (unsigned)c.line.size());
        EXPECT_EQ(request.status_code, c.code) << c.line;
        EXPECT_EQ(request.reason_phrase_text, c.reason) << c.line;
        EXPECT_EQ(request.content_type_text, c.type) << c.line;
    }
}

// One server serves the whole suite, so files that a test writes to its root stay there for the
// tests after it. A NAME.raw file is answered at /NAME as a complete response, status line and
// headers included, which lets the tests send malformed ones.
struct Http : ::testing::Test {
    static LoopbackHttp* server;
    static void SetUpTestSuite() {
        server = new LoopbackHttp;
        ASSERT_TRUE(server->start());
        const TestDir& root = server->root;
        root.write("version.txt", "v0.1.4");
        root.write("big.bin", std::string(100000, 'x'));
        // There is no empty line after the headers, so "body" counts as an unfinished header line
        // and not as content.
        root.write("noheaderend.raw", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nbody");
        root.write("nocode.raw", "HTTP/1.0\r\n\r\nbody");
        root.write("noreason.raw", "HTTP/1.0 200\r\n\r\nbody");
        root.write("longcode.raw", "HTTP/1.0 2000000000000000 OK\r\n\r\nbody");
        root.write("redirect.raw", "HTTP/1.0 301 Moved\r\nLocation: /version.txt\r\n\r\nmoved");
        // An array and not a pointer, so that sizeof counts past the zero byte in the middle. The
        // 1 taken off below is the literal's own terminator, which leaves 21 bytes of body after
        // the empty line.
        const char binary[] = "HTTP/1.0 200 Fine today\r\nX: y\r\n\r\nab\0Content-Type: no\r\n";
        root.write("binary.raw", std::string(binary, sizeof binary - 1));
        root.write("chunked.raw", chunked(R"([{"name": "chunked"}])", 4));
        // "zz" is no hexadecimal size, so decoding breaks after good headers: the request fails
        // although its status code is 200.
        root.write("badchunk.raw",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n");
        // Redirects: hop1 -> hop2 -> ... -> hop6 -> version.txt, a loop, a way out of HTTP.
        for (int k = 1; k <= 6; k++)
            root.write("hop" + std::to_string(k) + ".raw",
                       "HTTP/1.0 302 Found\r\nLocation: " +
                           (k < 6 ? "/hop" + std::to_string(k + 1) : server->url("/version.txt")) +
                           "\r\n\r\n");
        root.write("loop.raw", "HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
        root.write("tofile.raw", "HTTP/1.0 302 Found\r\nLocation: file:///etc/hostname\r\n\r\n");
    }
    static void TearDownTestSuite() { delete server; }
};
LoopbackHttp* Http::server = nullptr;

TEST_F(Http, ResponsesEndCompletedOrFailedByTheirStatusLine) {
    // The status is the client's verdict and the code the server's. They differ where a 200
    // arrives with a body that cannot be decoded. The body is a std::string so that the expected
    // text can hold a zero byte.
    struct Case {
        const char* path;
        int status;
        int code;
        const char* reason;
        const char* type;
        std::string body;
    };
    const Case cases[] = {
        {"/version.txt", HTTP_STATUS_COMPLETED, 200, "OK", "text/plain", "v0.1.4"},
        {"/missing", HTTP_STATUS_FAILED, 404, "File not found", "text/html;charset=utf-8", ""},
        // Redirects are followed: what counts is the last response.
        {"/redirect", HTTP_STATUS_COMPLETED, 200, "OK", "text/plain", "v0.1.4"},
        // The body is not searched for a Content-Type line and may hold zero bytes.
        {"/binary", HTTP_STATUS_COMPLETED, 200, "Fine today", "",
         std::string("ab\0Content-Type: no\r\n", 21)},
        {"/chunked", HTTP_STATUS_COMPLETED, 200, "OK", "application/json", R"([{"name": "chunked"}])"},
        {"/badchunk", HTTP_STATUS_FAILED, 200, "OK", "", ""},
        // A status line without a reason phrase is a whole response.
        {"/noreason", HTTP_STATUS_COMPLETED, 200, "", "", "body"},
        // A close within the headers ends them: a response without a body.
        {"/noheaderend", HTTP_STATUS_COMPLETED, 200, "OK", "text/plain", ""},
        {"/nocode", HTTP_STATUS_FAILED, 0, "", "", ""},
        {"/longcode", HTTP_STATUS_FAILED, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        // A request that http_get returns belongs to the test and lives until http_release, so its
        // fields and its body have to be checked before that call.
        HttpRequest* request = http_get(server->url(c.path).c_str());
        ASSERT_TRUE(request) << c.path;
        EXPECT_EQ(finish(request), c.status) << c.path;
        EXPECT_EQ(request->status_code, c.code) << c.path;
        EXPECT_STREQ(request->reason_phrase, c.reason) << c.path;
        EXPECT_STREQ(request->content_type, c.type) << c.path;
        // The comparison covers as many bytes as the case gives. An empty expected body therefore
        // leaves the content open, as for the error page behind /missing.
        EXPECT_EQ(body(request).substr(0, c.body.size()), c.body) << c.path;
        // One zero byte must follow the data, also when the request failed or no body came, so
        // that the response can be read as a C string. It is not counted in response_size.
        EXPECT_EQ(request->response_data[request->response_size], 0) << c.path;
        http_release(request);
    }
}

TEST_F(Http, RedirectsAreFollowedUpToTheLimitAndOnlyToHttp) {
    struct Case {
        const char* path;
        int status;
        const char* log;  // in the log when it fails
    };
    // From /hop2 the way leads over hop3, hop4, hop5 and hop6 to version.txt, which makes five
    // redirects and is just allowed. /hop1 needs a sixth.
    const Case cases[] = {
        {"/hop2", HTTP_STATUS_COMPLETED, nullptr},  // five redirects, the last to an absolute URL
        {"/hop1", HTTP_STATUS_FAILED, "redirected more than 5 times"},
        {"/loop", HTTP_STATUS_FAILED, "redirected more than 5 times"},
        {"/tofile", HTTP_STATUS_FAILED, "file:///etc/hostname"},
    };
    for (const Case& c : cases) {
        // Made before the request, so that lines logged from http_get onward are caught, and made
        // anew for each case, so that a line from an earlier case cannot satisfy this one.
        LogCapture log;
        HttpRequest* request = http_get(server->url(c.path).c_str());
        ASSERT_TRUE(request) << c.path;
        EXPECT_EQ(finish(request), c.status) << c.path;
        if (c.status == HTTP_STATUS_COMPLETED) {
            EXPECT_EQ(body(request), "v0.1.4") << c.path;
        }
        if (c.log) {
            EXPECT_TRUE(log.has(c.log)) << c.path << "\n" << log.text();
        }
        http_release(request);
    }
}

TEST_F(Http, LargeBodyGrowsTheBufferGeometrically) {
    HttpRequest* request = http_get(server->url("/big.bin").c_str());
    ASSERT_TRUE(request);
    // Checked before the first poll: the buffer has its starting size before data has arrived.
    EXPECT_EQ(request->data_capacity, 65536);
    ASSERT_EQ(finish(request), HTTP_STATUS_COMPLETED);
    EXPECT_EQ(request->response_size, 100000u);
    // 100000 bytes do not fit into 65536, and one doubling to 131072 is enough. A buffer grown to
    // the exact size would show 100000 or a little more here.
    EXPECT_EQ(request->data_capacity, 131072);
    EXPECT_EQ(body(request), std::string(100000, 'x'));
    http_release(request);
}

// The limit holds whether the size is announced, chunked, open-ended or compressed.
TEST_F(Http, BodiesOverTheLimitAreDropped) {
    SettingsRestore restore;
    // The limit is inclusive: a body of 1000 bytes completes and one of 1001 fails.
    http_settings.response_limit = 1000;
    const TestDir& root = server->root;
    root.write("limit.bin", std::string(1000, 'a'));
    root.write("over.bin", std::string(1001, 'a'));
    // The chunks are 300, 300, 300 and 101 bytes. Each is below the limit alone, so the client has
    // to add them up; the first three make 900 and the last one crosses it.
    root.write("overchunked.raw", chunked(std::string(1001, 'a'), 300));
    // With neither a length nor chunks, the body ends where the server closes the connection, so
    // the excess shows only while the data is arriving.
    root.write("overopen.raw", "HTTP/1.0 200 OK\r\n\r\n" + std::string(1001, 'a'));
    std::string bomb = gzip(std::string(100000, 'a'));
    // The compressed body has to stay under the limit, or the announced Content-Length would
    // already trip it and the case would not reach the count of decompressed bytes.
    ASSERT_LT(bomb.size(), 1000u);
    root.write("bomb.raw", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                               std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"/limit.bin", HTTP_STATUS_COMPLETED}, {"/over.bin", HTTP_STATUS_FAILED},
        {"/overchunked", HTTP_STATUS_FAILED},  {"/overopen", HTTP_STATUS_FAILED},
        {"/bomb", HTTP_STATUS_FAILED},
    };
    for (const Case& c : cases) {
        LogCapture log;
        HttpRequest* request = http_get(server->url(c.path).c_str());
        ASSERT_TRUE(request) << c.path;
        EXPECT_EQ(finish(request), c.status) << c.path;
        // The limit also holds for what a failed request has stored, and the buffer must not have
        // grown past its first 65536 bytes to take in the excess.
        EXPECT_LE(request->response_size, 1000u) << c.path;
        EXPECT_LE(request->data_capacity, 65536) << c.path;
        if (c.status == HTTP_STATUS_FAILED) {
            EXPECT_TRUE(log.has("over 1000 bytes dropped")) << c.path << "\n" << log.text();
        }
        http_release(request);
    }
}

TEST_F(Http, RequestLineAndHostLineFollowTheUrl) {
    std::string port = std::to_string(server->port);
    std::string long_path = "/" + std::string(300, 'p');
    struct Case {
        std::string url;
        std::string expected;  // in the server's request log
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/version.txt",
         "GET /version.txt HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n"},
        {"http://localhost:" + port,
         "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n"},  // no path: the root
        {"http://127.0.0.1:" + port + long_path, "GET " + long_path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port},
        {"http://127.0.0.1:" + port + "/ua", "User-Agent: cragfire/" CRAGFIRE_VERSION "\r\n"},
    };
    for (const Case& c : cases) {
        HttpRequest* request = http_get(c.url.c_str());
        ASSERT_TRUE(request) << c.url;
        // The result is ignored, since some of these paths have no file. The wait is needed
        // because the request has to have reached the server before its log is read.
        finish(request);
        http_release(request);
        EXPECT_NE(server->root.read("requests.log").find(c.expected), std::string::npos) << c.url;
    }
}

TEST_F(Http, BadUrlsAreRefusedAtOnce) {
    // In turn: a scheme in capitals, no scheme, two schemes that are not HTTP, no host, a host of
    // 256 characters, a port with too many digits, a port above 65535 and a space in the path.
    const std::string refused[] = {
        "HTTP://127.0.0.1/",
        "127.0.0.1/",
        "file:///etc/passwd",
        "ftp://127.0.0.1/",
        "http://",
        "http://" + std::string(256, 'h') + "/",
        "http://127.0.0.1:1234567890123456/",
        "http://127.0.0.1:70000/",
        "http://127.0.0.1/a b",
    };
    for (const std::string& url : refused) {
        EXPECT_FALSE(http_url_accepted(url.c_str())) << url;
        // The check and the request must agree: a URL that http_url_accepted turns down yields no
        // request, so there is nothing to poll or release.
        EXPECT_EQ(http_get(url.c_str()), nullptr) << url;
    }
    EXPECT_EQ(http_get(nullptr), nullptr);
    // These URLs are checked but not requested, so it does not matter that port 1 has no listener.
    // The last one shows that an IPv6 address in brackets passes.
    for (const char* url : {"http://127.0.0.1:1/", "https://127.0.0.1:1/serverlist.json", "http://[::1]:1/"})
        EXPECT_TRUE(http_url_accepted(url)) << url;
}

// Connects that fail, names that do not resolve and servers that say nothing all end as
// failed, while each poll returns at once: the frame never waits for the network.
TEST_F(Http, UnreachableSilentAndUnresolvableServersFailWithoutBlocking) {
    SettingsRestore restore;
    // Short, so that the two silent cases end quickly, and far below the ten seconds finish()
    // waits. The log text expected below repeats this number.
    http_settings.timeout_ms = 300;
    int silent_port = 0;
    // The descriptor has to stay open until the loop is over. Closed earlier, the port would
    // refuse the connection and the cases would fail at once instead of timing out.
    int silent = loopback_silent_listener(&silent_port);
    std::string silent_url = "127.0.0.1:" + std::to_string(silent_port) + "/serverlist.json";
    // A label over 63 characters fails inside the resolver library, without a query leaving
    // this machine.
    std::string unresolvable = "http://" + std::string(64, 'a') + ".invalid/serverlist.json";
    struct Case {
        std::string url;
        const char* log;
        bool stalls;  // the first poll surely finds it still waiting
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/", "http://127.0.0.1:1/ failed", false},  // nothing listens on port 1
        {"http://" + silent_url, "timed out after 300 ms", true},
        {"https://" + silent_url, "timed out after 300 ms", true},  // stalled in the TLS handshake
        {unresolvable, "could not resolve the host", false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        HttpRequest* request = http_get(c.url.c_str());
        ASSERT_TRUE(request) << c.url;
        if (c.stalls) {
            // Asked only of the silent servers. A refused connection or a name that cannot be
            // resolved may already have failed by the first poll, so pending is not certain there.
            EXPECT_EQ(http_process(request), HTTP_STATUS_PENDING) << c.url;
        }
        EXPECT_EQ(finish(request), HTTP_STATUS_FAILED) << c.url;
        // No status line has arrived in these cases, so the code keeps its initial 0. This tells a
        // failed connection from an error the server answered with.
        EXPECT_EQ(request->status_code, 0) << c.url;
        EXPECT_TRUE(log.has(c.log)) << c.url << "\n" << log.text();
        http_release(request);
    }
    close(silent);
}

// Names are resolved on a thread of libcurl's, not in http_process.
TEST(HttpLibrary, ResolvesNamesAsynchronously) {
    http_url_accepted("http://127.0.0.1/");  // initialises the library
    // The flag tells how libcurl was built. Without it a slow name lookup would hold up the poll
    // that starts it, and with it the frame.
    EXPECT_TRUE(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_ASYNCHDNS);
}

// A request released while it still waits for its server leaves nothing behind that could
// call back into it.
TEST_F(Http, ReleaseWhilePendingIsSafe) {
    int port = 0;
    int silent = loopback_silent_listener(&port);
    for (const std::string& url :
         {"http://127.0.0.1:" + std::to_string(port) + "/", "http://" + std::string(64, 'b') + ".invalid/"}) {
        HttpRequest* request = http_get(url.c_str());
        ASSERT_TRUE(request) << url;
        // One poll gets the transfer going, so that the release meets a connection or a lookup
        // under way and not an untouched request. The result is left open, as the lookup may
        // already have failed.
        http_process(request);
        http_release(request);
    }
    close(silent);
}

// HTTPS against a local TLS server with a certificate made for the test.
struct Https : ::testing::Test {
    LoopbackTls tls;
    // A member, so the settings are saved before a test body sets ca_file. Members are destroyed
    // in reverse order: the settings go back first, then the server goes away.
    SettingsRestore restore;
    void SetUp() override {
        ASSERT_TRUE(tls.start());
        tls.root.write("serverlist.json", R"([{"name": "Over TLS"}])");
    }
};

TEST_F(Https, TrustedAuthorityFetchesTheList) {
    snprintf(http_settings.ca_file, sizeof http_settings.ca_file, "%s", tls.authority().c_str());
    HttpRequest* request = http_get(tls.url("/serverlist.json").c_str());
    ASSERT_TRUE(request);
    ASSERT_EQ(finish(request), HTTP_STATUS_COMPLETED) << request->error_text;
    EXPECT_EQ(request->status_code, 200);
    EXPECT_EQ(body(request), R"([{"name": "Over TLS"}])");
    http_release(request);
}

TEST_F(Https, UntrustedOrMismatchedCertificatesAreRefusedWithAClearLogLine) {
    TestDir other{TestDir::STAY};
    // This certificate is made for the same address as the server's, so the case that uses it
    // fails because of the issuer and not because of the name.
    ASSERT_TRUE(loopback_certificate(other, "IP:127.0.0.1"));
    struct Case {
        const char* name;
        std::string ca_file;
        std::string url;
    };
    const Case cases[] = {
        {"system store only", "", tls.url("/serverlist.json")},
        {"another authority", other.file("cert.pem"), tls.url("/serverlist.json")},
        {"name not in the certificate", tls.authority(), tls.url("/serverlist.json", "localhost")},
    };
    for (const Case& c : cases) {
        LogCapture log;
        snprintf(http_settings.ca_file, sizeof http_settings.ca_file, "%s", c.ca_file.c_str());
        HttpRequest* request = http_get(c.url.c_str());
        ASSERT_TRUE(request) << c.name;
        EXPECT_EQ(finish(request), HTTP_STATUS_FAILED) << c.name;
        // The refusal comes during the handshake, before a request is sent, so no byte from the
        // unverified server may show up in the response.
        EXPECT_EQ(request->response_size, 0u) << c.name;
        EXPECT_TRUE(log.has("http: certificate of " + c.url + " refused")) << c.name << "\n" << log.text();
        http_release(request);
    }
}

// Redirects from HTTPS stay on HTTPS: a plain-HTTP target is refused, a secure one followed.
TEST(HttpsRedirect, PlainHttpTargetIsRefused) {
    LoopbackHttp plain;
    ASSERT_TRUE(plain.start());
    plain.root.write("serverlist.json", "[]");
    LoopbackTls tls;
    ASSERT_TRUE(tls.start("IP:127.0.0.1", true));
    // The files on this server hold whole responses, so a plain file can answer with a redirect.
    // "down" leads to the HTTP server and "up" back to this one over HTTPS, which shows that
    // redirects as such still work.
    tls.root.write("down", "HTTP/1.0 302 Found\r\nLocation: " + plain.url("/serverlist.json") + "\r\n\r\n");
    tls.root.write("up", "HTTP/1.0 302 Found\r\nLocation: " + tls.url("/list") + "\r\n\r\n");
    tls.root.write("list", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n[{\"name\": \"TLS\"}]");
    SettingsRestore restore;
    snprintf(http_settings.ca_file, sizeof http_settings.ca_file, "%s", tls.authority().c_str());
    struct Case {
        const char* path;
        int status;
        std::string body;
    };
    const Case cases[] = {{"/down", HTTP_STATUS_FAILED, ""},
                          {"/up", HTTP_STATUS_COMPLETED, R"([{"name": "TLS"}])"}};
    for (const Case& c : cases) {
        LogCapture log;
        HttpRequest* request = http_get(tls.url(c.path).c_str());
        ASSERT_TRUE(request) << c.path;
        EXPECT_EQ(finish(request), c.status) << c.path << "\n" << log.text();
        EXPECT_EQ(body(request), c.body) << c.path;
        http_release(request);
    }
    // An empty log shows that the redirect was refused before a request went out, and not that an
    // answer was fetched and then thrown away.
    EXPECT_EQ(plain.root.read("requests.log"), "");  // never asked
}

}  // namespace
