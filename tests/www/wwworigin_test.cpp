// wwworigin: the verdict on where a request came from, for the headers
// browsers send and the hosts and proxies they are sent through.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "www/wwworigin.h"

namespace {

struct Case {
    const char* what;
    const char* site; // Sec-Fetch-Site
    const char* origin;
    const char* referer;
    const char* host;    // HTTP_HOST
    const char* allowed; // webadmin-origins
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
    {"user information is no host", nullptr, nullptr, "http://127.0.0.1:8080@evil.example/x", kHost,
     nullptr, ORIGIN_CROSS},
    {"this host in the query only", nullptr, nullptr, "http://evil.example/?http://127.0.0.1:8080/",
     kHost, nullptr, ORIGIN_CROSS},
    {"a referer that is no URL", nullptr, nullptr, "garbage", kHost, nullptr, ORIGIN_CROSS},
    {"no host to compare with", nullptr, "http://127.0.0.1:8080", nullptr, nullptr, nullptr,
     ORIGIN_CROSS},
};

// Where the request's own address comes from: a server that passes the
// host's name alone, and proxies in front that name the public one.
struct AddressCase {
    const char* what;
    const char* origin;
    const char* host;       // HTTP_HOST
    const char* port;       // SERVER_PORT
    const char* xforwarded; // X-Forwarded-Host
    const char* forwarded;  // Forwarded
    int verdict;
};

const char* const kFax = "http://fax.example.test:8081";
const char* const kBackend = "127.0.0.1:8080";

const AddressCase kAddressCases[] = {
    {"nginx on another port", kFax, "fax.example.test", "8081", nullptr, nullptr, ORIGIN_SAME},
    {"the default port beside it", "http://fax.example.test", "fax.example.test", "8081", nullptr,
     nullptr, ORIGIN_SAME},
    {"a third port", "http://fax.example.test:8082", "fax.example.test", "8081", nullptr, nullptr,
     ORIGIN_CROSS},
    {"another host on the port", "http://evil.example:8081", "fax.example.test", "8081", nullptr,
     nullptr, ORIGIN_CROSS},
    {"a Host's own port comes first", kFax, "fax.example.test:8080", "8081", nullptr, nullptr,
     ORIGIN_CROSS},
    {"a port that is no number", kFax, "fax.example.test", "8081x", nullptr, nullptr, ORIGIN_CROSS},
    {"X-Forwarded-Host", kFax, kBackend, "8080", "fax.example.test:8081", nullptr, ORIGIN_SAME},
    {"its first entry", kFax, kBackend, "8080", " fax.example.test:8081 , 10.0.0.1:80", nullptr,
     ORIGIN_SAME},
    {"not a later entry", kFax, kBackend, "8080", "a.example, fax.example.test:8081", nullptr,
     ORIGIN_CROSS},
    {"a proxied name alone", "https://fax.example.test", kBackend, "8080", "fax.example.test",
     nullptr, ORIGIN_SAME},
    {"no server port for a proxied name", "http://fax.example.test:8080", kBackend, "8080",
     "fax.example.test", nullptr, ORIGIN_CROSS},
    {"a URL is no host", kFax, kBackend, "8080", kFax, nullptr, ORIGIN_CROSS},
    {"nor a host with more", kFax, kBackend, "8080", "fax.example.test:8081 x", nullptr,
     ORIGIN_CROSS},
    {"Forwarded", kFax, kBackend, "8080", nullptr,
     "for=192.0.2.1;host=\"fax.example.test:8081\";proto=http", ORIGIN_SAME},
    {"a token, any case, blanks", "http://fax.example.test", kBackend, "8080", nullptr,
     "for=x; Host=fax.example.test", ORIGIN_SAME},
    {"a quoted pair", kFax, kBackend, "8080", nullptr, "host=\"fax.example.test:80\\81\"",
     ORIGIN_SAME},
    {"the first element only", kFax, kBackend, "8080", nullptr,
     "for=x, host=\"fax.example.test:8081\"", ORIGIN_CROSS},
    {"a colon needs quotes", kFax, kBackend, "8080", nullptr, "host=fax.example.test:8081",
     ORIGIN_CROSS},
    {"host= twice", kFax, kBackend, "8080", nullptr, "host=a;host=\"fax.example.test:8081\"",
     ORIGIN_CROSS},
    {"an open quote", kFax, kBackend, "8080", nullptr, "host=\"fax.example.test:8081",
     ORIGIN_CROSS},
    {"no name", kFax, kBackend, "8080", nullptr, "=\"fax.example.test:8081\"", ORIGIN_CROSS},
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
    for (const char* name :
         {"HTTP_SEC_FETCH_SITE", "HTTP_ORIGIN", "HTTP_REFERER", "SERVER_NAME", "SERVER_PORT"})
        unsetenv(name);
}

TEST(WwwOriginTest, AddressesServersAndProxiesPassOn)
{
    unsetenv("HTTP_SEC_FETCH_SITE");
    unsetenv("HTTP_REFERER");
    for (const AddressCase& c : kAddressCases) {
        setor("HTTP_ORIGIN", c.origin);
        setor("HTTP_HOST", c.host);
        setor("SERVER_PORT", c.port);
        setor("HTTP_X_FORWARDED_HOST", c.xforwarded);
        setor("HTTP_FORWARDED", c.forwarded);
        EXPECT_EQ(requestorigin(nullptr).verdict, c.verdict) << c.what;
    }
    // What the refusal page tells: every address compared with.
    setenv("HTTP_ORIGIN", "http://evil.example", 1);
    setenv("HTTP_HOST", "fax.example.test", 1);
    setenv("SERVER_PORT", "08081", 1);
    setenv("HTTP_X_FORWARDED_HOST", "a.example:1,b", 1);
    setenv("HTTP_FORWARDED", "host=\"[::1]:2\"", 1);
    OriginVerdict v = requestorigin(nullptr);
    EXPECT_TRUE(v.judged);
    std::string compared;
    for (const OriginHost& host : v.compared)
        compared += std::string(host.name) + "=" + host.value + " ";
    EXPECT_EQ(compared, "Host=fax.example.test SERVER_PORT=8081 X-Forwarded-Host=a.example:1 "
                        "Forwarded=[::1]:2 ");
    // The browser's own verdict comes first, whatever a proxy names.
    setenv("HTTP_SEC_FETCH_SITE", "cross-site", 1);
    setenv("HTTP_X_FORWARDED_HOST", "evil.example", 1);
    v = requestorigin(nullptr);
    EXPECT_EQ(v.verdict, ORIGIN_CROSS);
    EXPECT_FALSE(v.judged);
    for (const char* name : {"HTTP_SEC_FETCH_SITE", "HTTP_ORIGIN", "HTTP_HOST", "SERVER_PORT",
                             "HTTP_X_FORWARDED_HOST", "HTTP_FORWARDED"})
        unsetenv(name);
}
