#include "cli/download/part_record.h"

#include <gtest/gtest.h>

#include <string>

namespace quellbrook::download {
namespace {

const std::string kGood = "quellbrook part 1\naddress http://127.0.0.1:8/dl/f.bin\nvalidator \"v1\"\nlength 42\n";

TEST(PartRecord, ReadsBackWhatItWrites)
{
    const PartRecord record{"http://127.0.0.1:8/dl/示例文件.zip?x=1", "Tue, 15 Nov 1994 12:45:26 GMT",
                            9223372036854775807u};
    const auto text = FormatPartRecord(record);
    ASSERT_TRUE(text);
    const auto back = ParsePartRecord(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->address, record.address);
    EXPECT_EQ(back->validator, record.validator);
    EXPECT_EQ(back->length, record.length);
    EXPECT_TRUE(ParsePartRecord(kGood));
}

TEST(PartRecord, RefusesAnythingButItsOwnForm)
{
    const std::string refused[] = {
        "",
        "quellbrook part 1\n",
        "quellbrook part 2\naddress http://h/f\nvalidator \"v\"\nlength 1\n",
        kGood.substr(0, kGood.size() - 1),                                     // no last line end
        kGood + "\n",                                                          // anything after
        "quellbrook part 1\nvalidator \"v\"\naddress http://h/f\nlength 1\n",  // out of order
        "quellbrook part 1\naddress http://h/f\r\nvalidator \"v\"\nlength 1\n",
        "quellbrook part 1\naddress http://h/ f\nvalidator \"v\"\nlength 1\n",
        "quellbrook part 1\naddress \nvalidator \"v\"\nlength 1\n",
        "quellbrook part 1\naddress http://h/f\nvalidator \"v\"\nlength -1\n",
        "quellbrook part 1\naddress http://h/f\nvalidator \"v\"\nlength 9223372036854775808\n",
        "quellbrook part 1\naddress http://h/f\nvalidator \"v\"\nlength 1 \n",
        "quellbrook part 1\naddress http://h/f\nvalidator \"v\"\nlength 01\n",
        "quellbrook part 1\naddress http://h/f\nvalidator \x1b[2J\nlength 1\n",
        "quellbrook part 1\naddress http://h/f\nvalidator \"v\"\nlength 1\n" + std::string(9000, 'x'),
        std::string("quellbrook part 1\naddress http://h/f\0\nvalidator \"v\"\nlength 1\n", 59),
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(ParsePartRecord(text)) << text;
}

TEST(PartRecord, KeepsWhichBytesSeveralConnectionsWrote)
{
    PartRecord record{"http://127.0.0.1:8/dl/f.bin", "\"v1\"", 1000};
    record.done = ByteRanges();
    record.done->Add(0, 100);
    record.done->Add(500, 1000);
    const auto text = FormatPartRecord(record);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "quellbrook part 2\naddress http://127.0.0.1:8/dl/f.bin\nvalidator \"v1\"\nlength 1000\ndone "
              "0-99,500-999\n");
    const auto back = ParsePartRecord(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->done, record.done);
    EXPECT_FALSE(ParsePartRecord(kGood)->done);  // the first form: the part's bytes from its start

    const std::string head = "quellbrook part 2\naddress http://h/f\nvalidator \"v\"\nlength 10\n";
    EXPECT_TRUE(ParsePartRecord(head + "done none\n"));
    const std::string refused[] = {
        head + "done 0-10\n",  // past the file's end
        head + "done 5-9,0-2\n", head + "done \n",
        head + "done 0-2\nx\n",  "quellbrook part 1\naddress http://h/f\nvalidator \"v\"\nlength 10\ndone 0-2\n",
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(ParsePartRecord(text)) << text;
    record.done->Add(1000, 2000);  // more than the file: never written
    EXPECT_FALSE(FormatPartRecord(record));
}

TEST(PartRecord, KeepsOnlyAValidatorThatGoesBackOnTheWireUnchanged)
{
    const struct {
        std::string etag;
        std::string modified;
        std::string expected;
    } cases[] = {
        {"\"abc\"", "Tue, 15 Nov 1994 12:45:26 GMT", "\"abc\""},
        {"W/\"abc\"", "Tue, 15 Nov 1994 12:45:26 GMT", ""},  // weak: neither it nor the date for ranges
        {"abc", "Tue, 15 Nov 1994 12:45:26 GMT", ""},
        {"", "Tue, 15 Nov 1994 12:45:26 GMT", "Tue, 15 Nov 1994 12:45:26 GMT"},
        {"\"a\rb\"", "", ""},
        {"abc", "", ""},
        {"", "Tue,\r\nX-Injected: 1", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        HttpAnswer head;
        if (!c.etag.empty())
            head.headers.emplace_back("ETag", c.etag);
        if (!c.modified.empty())
            head.headers.emplace_back("Last-Modified", c.modified);
        EXPECT_EQ(ValidatorOf(head), c.expected) << c.etag << " / " << c.modified;
    }
}

}  // namespace
}  // namespace quellbrook::download
