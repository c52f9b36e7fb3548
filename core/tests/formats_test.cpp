// Base64, RFC 3339 instants and the JSON record readers shared by every format.
#include <gtest/gtest.h>

#include "dorv/base/base64.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/base/plain_json.hpp"
#include "dorv/base/time.hpp"
#include "dorv/providers/license.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {
using namespace std::string_literals;

TEST(Base64, round_trips_both_alphabets) {
    // The s suffix keeps the zero byte, which would end a plain C string. The first three bytes,
    // FB FF 00, split into the six-bit values 62, 63, 60 and 0; 62 and 63 are the two symbols in
    // which the alphabets differ.
    const std::string bytes = "\xfb\xff\x00hello"s;
    EXPECT_EQ(base64_encode(bytes, Base64Alphabet::Standard), "+/8AaGVsbG8=");
    EXPECT_EQ(base64_encode(bytes, Base64Alphabet::UrlSafe), "-_8AaGVsbG8=");
    EXPECT_EQ(base64_decode("-_8AaGVsbG8=", Base64Alphabet::UrlSafe).value(), bytes);
    EXPECT_EQ(base64_decode("+/8AaGVsbG8=", Base64Alphabet::Standard).value(), bytes);
    EXPECT_EQ(base64_decode("", Base64Alphabet::Standard).value(), "");
    // Every length: whole blocks of four symbols and both kinds of short last block.
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(255 - i));
    for (std::size_t length = 0; length <= 9; ++length) {
        // The start moves by seven bytes per length so that the pieces differ. The last one covers
        // bytes 63 to 71, well inside the 256 available.
        const std::string piece = all_bytes.substr(length * 7, length);
        EXPECT_EQ(base64_decode(base64_encode(piece, Base64Alphabet::UrlSafe), Base64Alphabet::UrlSafe).value(), piece)
            << length;
    }
    // 256 bytes are 85 blocks of three and one byte over, so this text ends in two pad symbols.
    EXPECT_EQ(base64_decode(base64_encode(all_bytes, Base64Alphabet::Standard), Base64Alphabet::Standard).value(),
              all_bytes);
}

TEST(Base64, non_canonical_text_is_refused) {
    const char* bad[] = {
        "aGk",         // padding missing
        "aGk==",       // surplus padding
        "aG=k",        // padding inside
        "aGk=aGk=",    // padding before the end
        "aGl=",        // non-zero trailing bits
        "a===",        // too many pad symbols
        "+/8A",        // wrong alphabet for base64url
        "aGVsbG8\n=",  // line break
    };
    for (const char* text : bad) {
        EXPECT_FALSE(base64_decode(text, Base64Alphabet::UrlSafe)) << text;
    }
    // The error gives the symbol as its decimal character code, 36 for $, and its offset counted
    // from zero over the whole text, not within its block of four.
    EXPECT_EQ(base64_decode("ab$d", Base64Alphabet::UrlSafe).error(), "Invalid symbol 36, offset 2.");
    EXPECT_EQ(base64_decode("aGVsbG8$aGk=", Base64Alphabet::UrlSafe).error(), "Invalid symbol 36, offset 7.");
    // Set bits after the last byte, in a last block of two and of three symbols.
    EXPECT_EQ(base64_decode("aGVsQR==", Base64Alphabet::UrlSafe).error(), "Invalid last symbol 82, offset 5.");
    // In a block of three symbols the last one carries two unused bits, which must be zero. J
    // (code 74) has the value 9, binary 001001, so its lowest bit is set. With two symbols four
    // bits are unused: R (code 82) has the value 17, binary 010001, and fails the same way.
    EXPECT_EQ(base64_decode("QUJ=", Base64Alphabet::UrlSafe).error(), "Invalid last symbol 74, offset 2.");
}

TEST(Rfc3339, parses_offsets_and_fractions_and_formats_trimmed_fractions) {
    auto a = parse_rfc3339("2024-06-01T12:00:00Z");
    // 14:00 at +02:00 is 12:00 UTC. Instants are printed in UTC, so the offset is gone afterwards,
    // and .500 loses its trailing zeros.
    auto b = parse_rfc3339("2024-06-01T14:00:00.500+02:00");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(format_rfc3339(*a), "2024-06-01T12:00:00Z");
    EXPECT_EQ(format_rfc3339(*b), "2024-06-01T12:00:00.5Z");
    EXPECT_EQ(format_rfc3339(*parse_rfc3339("1999-12-31T23:59:59.000000123Z")), "1999-12-31T23:59:59.000000123Z");
    // In turn: no time, no offset, a day that February lacks, and text after a complete instant.
    for (const char* bad : {"2024-06-01", "2024-06-01T12:00:00", "2024-02-30T00:00:00Z", "2024-06-01T12:00:00Zx"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
}

TEST(Rfc3339, years_0001_to_9999_keep_their_nanoseconds_and_nothing_beyond_reads) {
    // The 2262 and 1677 instants lie just outside what a signed 64-bit count of nanoseconds since
    // 1970 can hold, so a narrower representation would fail on them.
    for (const char* text : {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z", "2262-04-11T23:47:16.9Z",
                             "1677-09-21T00:12:43.1Z", "1970-01-01T00:00:00.000000001Z"}) {
        auto instant = parse_rfc3339(text);
        ASSERT_TRUE(instant) << text;
        EXPECT_EQ(format_rfc3339(*instant), text);
    }
    // The limits apply to the UTC instant: 01:30 at +01:30 is exactly the first one allowed, and
    // 22:59:59 at -01:00 falls in the last allowed second.
    EXPECT_EQ(format_rfc3339(*parse_rfc3339("0001-01-01T01:30:00+01:30")), "0001-01-01T00:00:00Z");
    EXPECT_EQ(format_rfc3339(*parse_rfc3339("9999-12-31T22:59:59-01:00")), "9999-12-31T23:59:59Z");
    // Written in range, but year 0000 or 10000 in UTC.
    for (const char* bad :
         {"0000-12-31T23:59:59.999999999Z", "0001-01-01T00:59:59+01:00", "9999-12-31T23:00:00-01:00"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }

    // 719162 days lie between 0001-01-01 and 1970-01-01, and 719162 times 86400 gives this count.
    constexpr std::int64_t first_second = -62'135'596'800;  // 0001-01-01T00:00:00Z
    constexpr std::int64_t last_second = 253'402'300'799;   // 9999-12-31T23:59:59Z
    // -1 is an ordinary instant, one second before 1970, and must not be taken for an error value.
    for (std::int64_t seconds : {first_second, last_second, std::int64_t{-1}}) {
        auto instant = from_unix_seconds(seconds);
        ASSERT_TRUE(instant) << seconds;
        EXPECT_EQ(to_unix_seconds(*instant), seconds);
    }
    EXPECT_EQ(format_rfc3339(*from_unix_seconds(last_second)), "9999-12-31T23:59:59Z");
    // One second past either end is refused, and so are the extremes of the type, where scaling to
    // nanoseconds in 64 bits would overflow.
    for (std::int64_t seconds : {first_second - 1, last_second + 1, INT64_MIN, INT64_MAX}) {
        EXPECT_FALSE(from_unix_seconds(seconds)) << seconds;
    }
    // Whole seconds round down, also before 1970.
    EXPECT_EQ(to_unix_seconds(*parse_rfc3339("1969-12-31T23:59:59.5Z")), -1);
}

TEST(WideInt, durations_of_instants_print_in_decimal) {
    // The span is 253402300799 + 62135596800 = 315537897599 seconds plus 999999999 nanoseconds,
    // more than 64 bits can count.
    EXPECT_EQ(::testing::PrintToString(latest_instant - earliest_instant), "315537897599999999999ns");
    EXPECT_EQ(::testing::PrintToString(earliest_instant - latest_instant), "-315537897599999999999ns");
    EXPECT_EQ(::testing::PrintToString(InstantDuration{0}), "0ns");
    // The minimum is -2^127, which has no positive counterpart in the type, so a printer cannot
    // simply negate it and print the digits.
    EXPECT_EQ(::testing::PrintToString(std::numeric_limits<WideInt>::min()),
              "-170141183460469231731687303715884105728");
    EXPECT_EQ(::testing::PrintToString(std::numeric_limits<WideInt>::max()), "170141183460469231731687303715884105727");
}

TEST(JsonReader, duplicates_trailing_text_and_full_integer_range) {
    // The repeated key sits in the nested object, so the check has to cover inner objects as well
    // as the root.
    EXPECT_EQ(parse_json_document(R"({"a":1,"b":{"c":1,"c":2}})").error().display(),
              "Failed to parse JSON content: duplicate field `c`");
    EXPECT_FALSE(parse_json_document(R"({"a":1} x)"));
    EXPECT_TRUE(parse_json_document(" {\"a\":1} \n"));
    // This is 2^64 - 1. It fits neither a signed 64-bit integer nor, exactly, a double, so passing
    // through either would change it.
    auto big = parse_json_document(R"({"n":18446744073709551615})");
    ASSERT_TRUE(big);
    auto record = Record::of(*big, "struct N", {"n"});
    EXPECT_EQ(record->required_u64("n").value(), 18446744073709551615ull);
}

TEST(JsonReader, nesting_deeper_than_64_levels_from_the_root_is_refused) {
    const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
        return text + "null" + std::string(depth, '}');
    };
    EXPECT_TRUE(parse_json_document(arrays(64)));
    EXPECT_TRUE(parse_json_document(objects(64)));
    // Objects and arrays share one count: the outer object is level 1 and the 63 arrays inside
    // bring it to 64. With 64 arrays inside, the same shape is refused below.
    EXPECT_TRUE(parse_json_document(R"({"a":)" + arrays(63) + "}"));
    // The 200,000 levels must end in the same ordinary error; a parser that recursed once per
    // level could run out of stack. The failure message prints only the first 80 characters.
    for (const std::string& deep : {arrays(65), objects(65), R"({"a":)" + arrays(64) + "}", arrays(200'000)}) {
        auto parsed = parse_json_document(deep);
        ASSERT_FALSE(parsed) << deep.substr(0, 80);
        testing::expect_error(parsed.error(), ErrorKind::Json,
                              "Failed to parse JSON content: nesting deeper than 64 levels");
    }
    // Other failures keep the parser's own text.
    EXPECT_EQ(parse_json_document("[1,").error().display(),
              "Failed to parse JSON content: parse error at line 1, column 4: syntax error while parsing value - "
              "unexpected end of input; expected '[', '{', or a literal");
    EXPECT_EQ(parse_json_document("[1e400]").error().display(),
              "Failed to parse JSON content: number overflow parsing '1e400'");
}

// The quick reader takes only the plain shape and must then agree with the full
// reader; everything else it leaves to the full reader, valid or not.
TEST(JsonReader, plain_objects_agree_with_the_full_reader_and_the_rest_is_declined) {
    struct Case {
        std::string text;
        bool plain;
    };
    // The limits show in pairs: an integer of 18 digits is taken but one of 19 is declined,
    // although it would fit 64 bits, and an object of nine members is declined. Duplicate keys are
    // declined too, which leaves the error message to the full reader.
    const Case cases[] = {
        {R"({"licenseKey":"e30=","signature":"AA=="})", true},
        {" \t\r\n{ \"a\" : \"x y\" , \"n\" : -120, \"z\": 0, \"t\": true, \"f\": false, \"u\": null }\n", true},
        {"{}", true},
        {R"({"n":123456789012345678})", true},
        // Valid JSON, but for the full reader: escapes, non-ASCII, nesting, numbers
        // that are not plain integers, too many members.
        {R"({"a":"e30\u003d"})", false},
        {R"({"a\"":"x"})", false},
        {"{\"a\":\"caf\xc3\xa9\"}", false},
        {R"({"a":{"b":"c"}})", false},
        {R"({"a":[]})", false},
        {R"({"n":1.5})", false},
        {R"({"n":1e3})", false},
        {R"({"n":1234567890123456789})", false},
        {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9})", false},
        {R"(["x"])", false},
        {"\xef\xbb\xbf{}", false},
        // Not JSON, or refused by the full reader.
        {R"({"a":"x","a":"y"})", false},
        {R"({"a":"x",})", false},
        {R"({"a":"x"} x)", false},
        {R"({"a":"x")", false},
        {R"({"a":01})", false},
        {R"({"a":-})", false},
        {R"({"a":truex})", false},
        {R"({"a":"x" "b":"y"})", false},
        {"{\"a\":\"x\ty\"}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto plain = read_plain_object(c.text);
        EXPECT_EQ(plain.has_value(), c.plain);
        // Declined cases end here; there is nothing to compare, and some of them are not valid
        // JSON at all.
        if (!plain) continue;
        auto full = parse_json_document(c.text);
        ASSERT_TRUE(full) << full.error().display();
        ASSERT_EQ(full->size(), plain->size);
        for (std::size_t i = 0; i < plain->size; ++i) {
            const auto& member = plain->members[i];
            const auto& value = full->at(std::string(member.name));
            EXPECT_EQ(member.is_string, value.is_string());
            // A string member holds its contents without quotes. The other kinds hold their
            // literal text, so -120 or null is compared with what dump() prints for the same
            // value.
            EXPECT_EQ(member.value, member.is_string ? value.get<std::string>() : value.dump());
        }
    }
    auto plain = read_plain_object(R"({"licenseKey":"e30=","n":1})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->string("licenseKey"), "e30=");
    // A member that is not a string and a member that is absent both give nullopt, so a caller
    // cannot tell them apart by this call.
    EXPECT_EQ(plain->string("n"), std::nullopt);
    EXPECT_EQ(plain->string("signature"), std::nullopt);
}

// Whole documents: where the quick reader builds a tree, it is the full
// reader's tree, numbers' kinds included; the rest goes to the full reader.
TEST(JsonReader, plain_documents_build_the_full_readers_tree) {
    // Repeats the opening text for each level and then the closing text, so nested("[", "]", 2)
    // gives [[]].
    auto nested = [](std::string_view open, std::string_view close, int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += open;
        for (int i = 0; i < levels; ++i) text += close;
        return text;
    };
    const std::string plain[] = {
        R"({"ProductId":31415,"Block":false,"Customer":{"Name":"A","Email":null},"ActivatedMachines":[{"Mid":"m"}]})",
        R"([0, -0, -5, 18446744, [], {}, [[true]], ""])",
        " \"just text\" ",
        nested("[", "]", 64),
        "{\"a\":" + nested("[", "]", 63) + "}",
    };
    for (const auto& text : plain) {
        SCOPED_TRACE(text);
        auto tree = read_plain_document(text);
        ASSERT_TRUE(tree);
        const Json expected = Json::parse(text);
        EXPECT_EQ(*tree, expected);
        // Equality treats 1 and 1.0 as the same number, so the printed form is compared as well.
        EXPECT_EQ(tree->dump(), expected.dump());
    }
    // Signed and unsigned integers also compare equal and print alike, so the kind has to be asked
    // for directly.
    EXPECT_TRUE(read_plain_document(R"({"n":1})")->at("n").is_number_unsigned());
    EXPECT_TRUE(read_plain_document(R"({"n":-0})")->at("n").is_number_integer());
    // A bare number at the root is declined, while a bare string was accepted above. The others
    // are too deep, repeat a key, or use escapes, non-ASCII text, a long or fractional number, a
    // byte order mark or broken syntax.
    const std::string declined[] = {
        nested("[", "]", 65), R"({"a":1,"a":2})", R"({"a":"\n"})", R"({"n":12345678901234567890123})",
        R"([1.0])",           R"([1,])",          R"({"a":1} x)",  "7",
        "\xef\xbb\xbf[]",     "[\"\xc3\xa9\"]",
    };
    for (const auto& text : declined) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_plain_document(text));
    }
    // The full reader still answers for them, errors and exact digits alike.
    EXPECT_EQ(parse_json_document(R"({"a":1,"a":2})").error().display(),
              "Failed to parse JSON content: duplicate field `a`");
    // The quick reader and the full reader share the depth limit, so declining at 65 levels does
    // not let the document in by the other route.
    EXPECT_FALSE(parse_json_document(nested("[", "]", 65)));
    EXPECT_EQ(exact_integer_text(parse_json_document(R"({"n":12345678901234567890123})")->at("n")),
              "12345678901234567890123");
    EXPECT_EQ(parse_json_document(R"({"a":"\u00e9"})")->at("a"), "\xc3\xa9");
}

TEST(JsonReader, records_read_objects_and_arrays_alike) {
    auto object = parse_json_document(R"({"id":"x","name":null})").value();
    auto array = parse_json_document(R"(["x"])").value();
    for (const auto* doc : {&object, &array}) {
        // For an array the listed names give the positions: element 0 is id and element 1 is name.
        // The array ["x"] stops before name, and this reads the same as the explicit null in the
        // object.
        auto r = Record::of(*doc, "struct P", {"id", "name"}).value();
        EXPECT_EQ(r.required_string("id").value(), "x");
        EXPECT_FALSE(r.optional_string("name").value().has_value());
        EXPECT_EQ(r.required_string("missing").error().display(),
                  "Failed to parse JSON content: missing field `missing`");
    }
    auto wrong = parse_json_document(R"({"id":5})").value();
    // The message names the kind found, its value and the field, so all three have to reach the
    // error.
    EXPECT_EQ(Record::of(wrong, "struct P", {"id"})->required_string("id").error().display(),
              "Failed to parse JSON content: invalid type: integer `5`, expected a string for `id`");
}

TEST(Dictionary, metadata_keys_sort_by_bytes_and_numbers_keep_their_kind) {
    auto metadata = parse_json_document(R"({"b":1,"a":2.5,"C":{"z":null,"y":[true]}})").value();
    DictValue dict = metadata_dict(metadata);
    std::vector<std::string> keys;
    for (const auto& [key, value] : dict.items()) keys.push_back(key);
    // Capital C is byte 0x43 and comes before a, 0x61; sorting without regard to case would put it
    // last. The nested object is sorted as well, so y comes before z below.
    EXPECT_EQ(keys, (std::vector<std::string>{"C", "a", "b"}));
    EXPECT_TRUE(dict["b"].is_number_integer());
    EXPECT_TRUE(dict["a"].is_number_float());
    EXPECT_EQ(dict["C"].begin().key(), "y");
}

TEST(Dictionary, integers_beyond_64_bits_keep_their_digits) {
    // The first two numbers lie one step outside the 64-bit ranges: 2^64 and -2^63 - 1. The list
    // holds a much longer one, to show that nested values keep their digits too.
    auto document = parse_json_document(
        R"({"above":18446744073709551616,"below":-9223372036854775809,"list":[123456789012345678901234567890],)"
        R"("exponent":1e20,"fraction":18446744073709551616.0,"largest":18446744073709551615})");
    ASSERT_TRUE(document) << document.error().debug();
    DictValue dict = metadata_dict(*document);
    EXPECT_EQ(exact_integer_text(dict["above"]), "18446744073709551616");
    EXPECT_EQ(exact_integer_text(dict["below"]), "-9223372036854775809");
    EXPECT_EQ(exact_integer_text(dict["list"][0]), "123456789012345678901234567890");
    // Notation decides the kind, not the value: 1e20 and 18446744073709551616.0 are whole numbers
    // but are written as floating point, so they stay so.
    EXPECT_TRUE(dict["exponent"].is_number_float());
    EXPECT_TRUE(dict["fraction"].is_number_float());
    EXPECT_TRUE(dict["largest"].is_number_unsigned());
    // The largest unsigned value still fits its type, so it is an ordinary number and has no
    // separate digit text; callers must be ready for nullopt here.
    EXPECT_EQ(exact_integer_text(dict["largest"]), std::nullopt);
    // Typed readers see such a number as they always did: not an integer of theirs.
    EXPECT_EQ(Record::of(*document, "struct N", {})->required_u64("above").error().display(),
              "Failed to parse JSON content: invalid type: floating point `1.8446744073709552e+19`, expected an "
              "unsigned integer for `above`");
}

}  // namespace
}  // namespace dorv
