// wwworigin: the verdict on where a request came from, for the headers
// browsers send and the hosts and proxies they are sent through.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "www/wwworigin.h"

namespace {

struct Case {
    const char* what;
    const char* site;      // Sec-Fetch-Site
    const char* origin;
    const char* referer;
    const char* host;      // HTTP_HOST
    const char* allowed;   // webadmin-origins
    int verdict;
};

const char* const kHost = "127.0.0.1:8080";

const Case kCases[] = {
    {"no evidence", nullptr, nullptr, nullptr, kHost, nullptr, ORIGIN_UNKNOWN},
    {"empty headers are absent", "", "", "", kHost, nullptr, ORIGIN_UNKNOWN},
    {"a form of another site", "cross-site", nullptr, nullptr, kHost, nullptr, ORIGIN_CROSS},
    {"another port of this host", "same-site", nullptr, nullptr, kHost, nullptr, ORIGIN_CROSS},
    {"the first header decides", "same-origin", "http://evil.example", nullptr, kHost, nullptr,
     ORIGIN_SAME},
    {"the user's own navigation", "none", nullptr, nullptr, kHost, nullptr, ORIGIN_SAME},
    {"an opaque origin", nullptr, "null", nullptr, kHost, nullptr, ORIGIN_CROSS},
    {"the same origin", nullptr, "http://127.0.0.1:8080", nullptr, kHost, nullptr, ORIGIN_SAME},
    {"another address", nullptr, "http://127.0.0.2:8080", nullptr, kHost, nullptr, ORIGIN_CROSS},
    {"another port", nullptr, "http://127.0.0.1:8081", nullptr, kHost, nullptr, ORIGIN_CROSS},
    {"a port inside a longer host", nullptr, "http://127.0.0.1:8080.evil.example", nullptr, kHost,
     nullptr, ORIGIN_CROSS},
    {"scheme and case do not matter", nullptr, "https://Fax.Example.com", nullptr,
     "fax.example.com", nullptr, ORIGIN_SAME},
    {"the default port written out", nullptr, "http://fax.example.com:80", nullptr,
     "fax.example.com", nullptr, ORIGIN_SAME},
    {"no default port for the Host", nullptr, "http://fax.example.com:8080", nullptr,
     "fax.example.com", nullptr, ORIGIN_CROSS},
    {"IPv6 literals", nullptr, "http://[::1]:8080", nullptr, "[::1]:8080", nullptr, ORIGIN_SAME},
    {"behind a proxy, listed", nullptr, "https://fax.example.com:8443", nullptr, "backend:8080",
     "http://other.example https://fax.example.com:8443", ORIGIN_SAME},
    {"behind a proxy, another port", nullptr, "https://fax.example.com:8443", nullptr,
     "backend:8080", "https://fax.example.com", ORIGIN_CROSS},
    {"a page of this site", nullptr, nullptr, "http://127.0.0.1:8080/cgi-bin/zeladmin/Page102",
     kHost, nullptr, ORIGIN_SAME},
    {"user information is no host", nullptr, nullptr, "http://127.0.0.1:8080@evil.example/x",
     kHost, nullptr, ORIGIN_CROSS},
    {"this host in the query only", nullptr, nullptr, "http://evil.example/?http://127.0.0.1:8080/",
     kHost, nullptr, ORIGIN_CROSS},
    {"a referer that is no URL", nullptr, nullptr, "garbage", kHost, nullptr, ORIGIN_CROSS},
    {"no host to compare with", nullptr, "http://127.0.0.1:8080", nullptr, nullptr, nullptr,
     ORIGIN_CROSS},
};

void setor(const char* name, const char* value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

} // namespace

TEST(WwwOriginTest, Verdicts)
{
    unsetenv("SERVER_NAME");
    unsetenv("SERVER_PORT");
    for (const Case& c : kCases) {
        setor("HTTP_SEC_FETCH_SITE", c.site);
        setor("HTTP_ORIGIN", c.origin);
        setor("HTTP_REFERER", c.referer);
        setor("HTTP_HOST", c.host);
        OriginVerdict v = requestorigin(c.allowed);
        EXPECT_EQ(v.verdict, c.verdict) << c.what;
    }
    // Without a Host header the server's name and port stand for it.
    unsetenv("HTTP_HOST");
    setenv("SERVER_NAME", "fax", 1);
    setenv("SERVER_PORT", "8080", 1);
    setenv("HTTP_ORIGIN", "http://fax:8080", 1);
    EXPECT_EQ(requestorigin(nullptr).verdict, ORIGIN_SAME);
    setenv("HTTP_ORIGIN", "http://fax", 1);
    OriginVerdict v = requestorigin(nullptr);
    EXPECT_EQ(v.verdict, ORIGIN_CROSS);
    EXPECT_STREQ(v.header, "Origin");
    EXPECT_EQ(v.value, "http://fax");
    for (const char* name : {"HTTP_SEC_FETCH_SITE", "HTTP_ORIGIN", "HTTP_REFERER", "SERVER_NAME",
                             "SERVER_PORT"})
        unsetenv(name);
}
