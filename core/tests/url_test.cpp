// dorv::parse_url against the web-platform-tests URL corpus, plus the parts of the API the
// corpus does not reach (error descriptions, optional components, set_query, parse_host).
#include "dorv/net/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using dorv::HostKind;
using dorv::parse_url;

// The web-platform-tests corpus is kept in the repository (core/tests/data/url/, with
// its licence and the script that refreshes it).
const fs::path url_corpus = fs::path(DORV_SOURCE_DIR) / "core" / "tests" / "data" / "url" / "urltestdata.json";

std::string port_string(const dorv::Url& url) { return url.port() ? std::to_string(*url.port()) : std::string(); }

TEST(UrlCorpus, MatchesWebPlatformTests) {
    std::ifstream file(url_corpus);
    ASSERT_TRUE(file) << "cannot read " << url_corpus;
    const auto corpus = nlohmann::json::parse(file);

    int cases = 0;
    for (const auto& test : corpus) {
        if (test.is_string()) continue;  // comment lines
        ++cases;
        const std::string input = test.at("input");
        const auto& base_json = test.at("base");
        // The dump shows control characters escaped.
        const std::string where =
            "input " + nlohmann::json(input).dump() + (base_json.is_null() ? "" : " base " + base_json.dump());

        std::optional<dorv::Url> base;
        if (!base_json.is_null()) {
            auto parsed_base = parse_url(base_json.get<std::string>());
            ASSERT_TRUE(parsed_base) << where << ": base fails: " << parsed_base.error().message;
            base = std::move(*parsed_base);
        }
        const auto url = parse_url(input, base ? &*base : nullptr);

        if (test.value("failure", false)) {
            EXPECT_FALSE(url) << where << ": expected failure, got " << url->href();
            continue;
        }
        if (!url) {
            ADD_FAILURE() << where << ": expected " << test.at("href") << ", failed with \"" << url.error().message
                          << '"';
            continue;
        }
        EXPECT_EQ(url->href(), test.at("href").get<std::string>()) << where;
        EXPECT_EQ(url->protocol(), test.at("protocol").get<std::string>()) << where;
        EXPECT_EQ(url->username(), test.at("username").get<std::string>()) << where;
        EXPECT_EQ(url->password(), test.at("password").get<std::string>()) << where;
        EXPECT_EQ(url->host(), test.at("host").get<std::string>()) << where;
        EXPECT_EQ(url->hostname(), test.at("hostname").get<std::string>()) << where;
        EXPECT_EQ(port_string(*url), test.at("port").get<std::string>()) << where;
        EXPECT_EQ(url->pathname(), test.at("pathname").get<std::string>()) << where;
        EXPECT_EQ(url->search(), test.at("search").get<std::string>()) << where;
        EXPECT_EQ(url->hash(), test.at("hash").get<std::string>()) << where;
        // The serialisation must parse back to the same URL.
        const auto reparsed = parse_url(url->href());
        EXPECT_TRUE(reparsed && *reparsed == *url) << where << ": href does not round-trip";
    }
    EXPECT_GT(cases, 800) << "the corpus at " << url_corpus << " looks truncated";
}

TEST(Url, ComponentsOfAFullUrl) {
    const auto url = parse_url("HTTPS://us%65r:p@ss@Bücher.Example:8443/a/./b/../c?q=1&r='#top");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "us%65r");
    EXPECT_EQ(url->password(), "p%40ss");
    EXPECT_TRUE(url->has_credentials());
    EXPECT_EQ(url->host_kind(), HostKind::domain);
    EXPECT_EQ(url->hostname(), "xn--bcher-kva.example");
    EXPECT_EQ(url->host(), "xn--bcher-kva.example:8443");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/c");
    EXPECT_EQ(url->query(), "q=1&r=%27");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_FALSE(url->has_opaque_path());
    EXPECT_EQ(url->href(), "https://us%65r:p%40ss@xn--bcher-kva.example:8443/a/c?q=1&r=%27#top");
}

TEST(Url, AbsentAndEmptyComponentsDiffer) {
    const auto bare = parse_url("http://h/");
    const auto empty = parse_url("http://h/?#");
    ASSERT_TRUE(bare && empty);
    EXPECT_EQ(bare->query(), std::nullopt);
    EXPECT_EQ(bare->fragment(), std::nullopt);
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->fragment(), "");
    // The JavaScript getters do not tell them apart; href does.
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->hash(), "");
    EXPECT_EQ(empty->href(), "http://h/?#");

    const auto mailto = parse_url("mailto:someone@example.com");
    ASSERT_TRUE(mailto);
    EXPECT_FALSE(mailto->has_host());
    EXPECT_EQ(mailto->host_kind(), HostKind::none);
    EXPECT_TRUE(mailto->has_opaque_path());
    EXPECT_EQ(mailto->path(), "someone@example.com");

    const auto file = parse_url("file:///etc/hosts");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->has_host());
    EXPECT_EQ(file->host_kind(), HostKind::empty);
}

TEST(Url, PortsAndDefaults) {
    struct Case {
        std::string_view input;
        std::optional<std::uint16_t> port;
        std::optional<std::uint16_t> port_or_default;
    };
    const Case cases[] = {
        {"http://h:80/", std::nullopt, 80},
        {"http://h:0080/", std::nullopt, 80},
        {"https://h:80/", 80, 80},
        {"wss://h/", std::nullopt, 443},
        {"ftp://h:21/", std::nullopt, 21},
        {"ws://h:65535/", 65535, 65535},
        {"file:///x", std::nullopt, std::nullopt},
        {"foo://h:80/", 80, 80},
        {"foo://h/", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->port(), c.port) << c.input;
        EXPECT_EQ(url->port_or_default(), c.port_or_default) << c.input;
    }
    EXPECT_EQ(dorv::default_port("https"), 443);
    EXPECT_EQ(dorv::default_port("file"), std::nullopt);
    EXPECT_EQ(dorv::default_port("HTTP"), std::nullopt);  // schemes are compared as stored
    EXPECT_TRUE(dorv::is_special_scheme("file"));
    EXPECT_FALSE(dorv::is_special_scheme("blob"));
}

TEST(Url, FailuresSayWhy) {
    struct Case {
        std::string_view input;
        std::string_view base;  // "" for none
        std::string_view message;
    };
    const Case cases[] = {
        {"http://h:8o/", "", "invalid port number"},
        {"http://h:65536/", "", "port number out of range"},
        {"http://h:99999999999999999999/", "", "port number out of range"},
        {"http://", "", "empty host"},
        {"https://user:pass@/", "", "empty host"},
        {"http://:80/", "", "empty host"},
        {"/relative", "", "relative URL without a base"},
        {"relative", "mailto:x", "relative URL against a base with an opaque path"},
        {"http://1.2.3.256/", "", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "", "invalid IPv4 address"},
        {"http://[::1/", "", "invalid IPv6 address"},
        {"http://[1:::2]/", "", "invalid IPv6 address"},
        {"http://a<b/", "", "invalid domain character"},
        {"http://a%25b/", "", "invalid domain character"},
        {"foo://a<b/", "", "invalid host character"},
        {"https://\xEF\xBF\xBFy/", "", "invalid domain name"},
        {"https://%C3/", "", "invalid domain name"},  // percent-decodes to broken UTF-8
    };
    for (const auto& c : cases) {
        const auto url = c.base.empty() ? parse_url(c.input) : parse_url(c.input, c.base);
        ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
        EXPECT_EQ(url.error().message, c.message) << c.input;
    }
}

TEST(Url, BaseGivenAsString) {
    const auto url = parse_url("../x?y", "http://h/a/b/c");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "http://h/a/x?y");
    const auto bad_base = parse_url("x", "http://[/");
    ASSERT_FALSE(bad_base);
    EXPECT_EQ(bad_base.error().message, "invalid IPv6 address");
}

TEST(Url, IllFormedUtf8ReadsAsReplacementCharacter) {
    // 0xFF and a truncated two-byte sequence each become U+FFFD.
    const auto url = parse_url("http://h/\xFF?\xC3#x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), "/%EF%BF%BD");
    EXPECT_EQ(url->query(), "%EF%BF%BD");
}

TEST(Url, EqualityFollowsSerialisation) {
    EXPECT_EQ(parse_url("HTTP://H:80/a/../b"), parse_url("http://h/b"));
    EXPECT_NE(parse_url("http://h/b?"), parse_url("http://h/b"));
}

TEST(Url, SetQuery) {
    struct Case {
        std::string_view url;
        std::optional<std::string_view> query;
        std::string_view href;
    };
    const Case cases[] = {
        // special URLs also encode '\''; '#' and space always; "%xx" stays as given
        {"https://h/p#f", "a b'#c%41\t\n", "https://h/p?a%20b%27%23c%41#f"},
        {"foo://h/p#f", "a b'#c%41", "foo://h/p?a%20b'%23c%41#f"},
        {"https://h/p?old", "k=\xE2\x82\xAC", "https://h/p?k=%E2%82%AC"},
        {"https://h/p?old#f", std::nullopt, "https://h/p#f"},
        {"https://h/p", "", "https://h/p?"},
        {"mailto:a", "subject=x", "mailto:a?subject=x"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        url->set_query(c.query);
        EXPECT_EQ(url->href(), c.href) << c.url;
        const auto reparsed = parse_url(url->href());
        EXPECT_TRUE(reparsed && *reparsed == *url) << c.href << " does not round-trip";
    }
}

TEST(Url, ParseHostOnItsOwn) {
    struct Case {
        std::string_view input;
        bool is_opaque;
        HostKind kind;
        std::string_view serialized;
    };
    const Case cases[] = {
        {"EXAMPLE.com", false, HostKind::domain, "example.com"},
        {"0x7f.1", false, HostKind::ipv4, "127.0.0.1"},
        {"4294967295", false, HostKind::ipv4, "255.255.255.255"},
        {"[0:0:0:0:0:ffff:192.0.2.1]", false, HostKind::ipv6, "[::ffff:c000:201]"},
        {"[1:0:0:2:0:0:0:3]", false, HostKind::ipv6, "[1:0:0:2::3]"},
        {"[1:0:0:2:0:0:3:4]", false, HostKind::ipv6, "[1::2:0:0:3:4]"},
        {"[::1]", true, HostKind::ipv6, "[::1]"},
        {"Ex\xC3\xA9", true, HostKind::opaque, "Ex%C3%A9"},
        {"", true, HostKind::empty, ""},
    };
    for (const auto& c : cases) {
        const auto host = dorv::parse_host(c.input, c.is_opaque);
        ASSERT_TRUE(host) << c.input << ": " << host.error().message;
        EXPECT_EQ(host->kind, c.kind) << c.input;
        EXPECT_EQ(host->serialized, c.serialized) << c.input;
    }
    EXPECT_FALSE(dorv::parse_host("", false));
}

// The UTS #46 options the URL Standard asks for, in cases urltestdata.json does not cover
// (expectations from IdnaTestV2).
TEST(Url, DomainToAsciiOptions) {
    struct Case {
        std::string_view input;
        std::optional<std::string_view> ascii;  // none: must fail
    };
    const Case cases[] = {
        // CheckHyphens off: leading, trailing and 3rd/4th-position hyphens, empty labels.
        {"a.b..-q--\xC3\xA4-.e", "a.b..xn---q----jra.e"},
        // VerifyDnsLength off: a label longer than 63 once encoded.
        {"1234567890\xC3\xA4"
         "1234567890123456789012345678901234567890123456",
         "xn--12345678901234567890123456789012345678901234567890123456-fxe"},
        // Nontransitional: a joiner after a virama is kept, not dropped.
        {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7", "xn--11b2ezcw70k"},
        // CheckJoiners: a joiner without that context fails.
        {"a\xE2\x80\x8D"
         "b",
         std::nullopt},
        // CheckBidi: a right-to-left label cannot hold a left-to-right letter.
        {"\xD7\x90"
         "a",
         std::nullopt},
        // Non-ASCII domains do not get the ASCII fallback: broken punycode fails.
        {"\xC3\xA9.xn--a", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto host = dorv::parse_host(c.input, false);
        if (!c.ascii) {
            EXPECT_FALSE(host) << c.input << " gave " << host->serialized;
            continue;
        }
        ASSERT_TRUE(host) << c.input << ": " << host.error().message;
        EXPECT_EQ(host->serialized, *c.ascii) << c.input;
    }
}

}  // namespace
