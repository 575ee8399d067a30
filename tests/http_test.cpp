// The HTTP client against tests/support/http_server.py on loopback.
#include "http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "loopback.h"

namespace {

// Polls until the request is no longer pending; gives up (pending) after five seconds.
int finish(HttpRequest* request) {
    for (int i = 0; i < 5000 && http_process(request) == HTTP_STATUS_PENDING; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return request->status;
}

struct Http : ::testing::Test {
    static LoopbackHttp* server;
    static void SetUpTestSuite() {
        server = new LoopbackHttp;
        ASSERT_TRUE(server->start());
        const TestDir& root = server->root;
        root.write("version.txt", "v0.1.4");
        root.write("big.bin", std::string(100000, 'x'));
        root.write("noheaderend.raw", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nbody");
        root.write("nocode.raw", "HTTP/1.0\r\n\r\nbody");
        root.write("noreason.raw", "HTTP/1.0 200\r\n\r\nbody");
        root.write("longcode.raw", "HTTP/1.0 2000000000000000 OK\r\n\r\nbody");
        root.write("redirect.raw", "HTTP/1.0 301 Moved\r\nLocation: /x\r\n\r\nmoved");
        const char binary[] = "HTTP/1.0 200 Fine today\r\nX: y\r\n\r\nab\0Content-Type: no\r\n";
        root.write("binary.raw", std::string(binary, sizeof binary - 1));
    }
    static void TearDownTestSuite() { delete server; }
};
LoopbackHttp* Http::server = nullptr;

TEST_F(Http, ResponsesEndCompletedOrFailedByTheirStatusLine) {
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
        {"/redirect", HTTP_STATUS_FAILED, 301, "Moved", "", "moved"},
        // The body is not searched for a Content-Type line and may hold zero bytes.
        {"/binary", HTTP_STATUS_COMPLETED, 200, "Fine today", "", std::string("ab\0Content-Type: no\r\n", 21)},
        {"/noheaderend", HTTP_STATUS_FAILED, 0, "", "", ""},
        {"/nocode", HTTP_STATUS_FAILED, 0, "", "", ""},
        {"/noreason", HTTP_STATUS_FAILED, 0, "", "", ""},
        {"/longcode", HTTP_STATUS_FAILED, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        HttpRequest* request = http_get(server->url(c.path).c_str());
        ASSERT_TRUE(request) << c.path;
        EXPECT_EQ(finish(request), c.status) << c.path;
        EXPECT_EQ(request->status_code, c.code) << c.path;
        EXPECT_STREQ(request->reason_phrase, c.reason) << c.path;
        EXPECT_STREQ(request->content_type, c.type) << c.path;
        if (request->status == HTTP_STATUS_COMPLETED || request->status_code) {
            EXPECT_EQ(std::string(request->response_data, request->response_size).substr(0, c.body.size()), c.body)
                << c.path;
            EXPECT_EQ(request->response_data[request->response_size], 0) << c.path;
        }
        http_release(request);
    }
}

TEST_F(Http, LargeBodyGrowsTheBufferGeometrically) {
    HttpRequest* request = http_get(server->url("/big.bin").c_str());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->data_capacity, 65536);
    ASSERT_EQ(finish(request), HTTP_STATUS_COMPLETED);
    EXPECT_EQ(request->response_size, 100000u);
    EXPECT_EQ(request->data_capacity, 131072);
    EXPECT_EQ(std::string(request->response_data, 100000), std::string(100000, 'x'));
    http_release(request);
}

TEST_F(Http, RequestLineAndHostLineFollowTheUrl) {
    std::string port = std::to_string(server->port);
    std::string long_path = "/" + std::string(300, 'p');
    struct Case {
        std::string url;
        std::string expected;  // in the server's request log
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/version.txt", "GET /version.txt HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\n"},
        {"http://localhost:" + port, "GET  HTTP/1.0\r\n"},  // no path: an empty one
        {"http://127.0.0.1:" + port + long_path, "GET " + long_path + " HTTP/1.0\r\nHost: 127.0.0.1:" + port},
    };
    for (const Case& c : cases) {
        HttpRequest* request = http_get(c.url.c_str());
        ASSERT_TRUE(request) << c.url;
        finish(request);
        http_release(request);
        EXPECT_NE(server->root.read("requests.log").find(c.expected), std::string::npos) << c.url;
    }
    // Without a port the Host line names port 80.
    HttpRequest* request = http_get("http://127.0.0.1/x");
    if (request) {
        EXPECT_STREQ(request->request_header, "GET /x HTTP/1.0\r\nHost: 127.0.0.1:80\r\n\r\n");
        http_release(request);
    }
}

TEST_F(Http, BadUrlsAreRefusedAtOnce) {
    const std::string refused[] = {
        "https://127.0.0.1/serverlist.json",
        "HTTP://127.0.0.1/",
        "127.0.0.1/",
        "http://" + std::string(256, 'h') + "/",
        "http://127.0.0.1:1234567890123456/",
    };
    for (const std::string& url : refused)
        EXPECT_EQ(http_get(url.c_str()), nullptr) << url;
}

TEST_F(Http, UnreachableServerNeverCompletes) {
    // Nothing listens on port 1: the request is refused at once or fails while connecting.
    HttpRequest* request = http_get("http://127.0.0.1:1/");
    if (request) {
        EXPECT_EQ(finish(request), HTTP_STATUS_FAILED);
        http_release(request);
    }
}

}  // namespace
