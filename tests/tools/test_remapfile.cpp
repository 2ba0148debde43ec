// The remap file: laid out so that the engine's loader, which reads each 128-byte block
// over 32 table entries starting at the record's number, ends with the pairs in order.

#include "remapfile.h"
#include "sf2.h"
#include "support/bankfiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using bankmaker::RemapPair;

namespace {

// The engine's loading order: tables all 255, then for each record r the melodic block
// over entries r.., then the drum block likewise.
std::pair<std::vector<RemapPair>, std::vector<RemapPair>>
Load(const std::array<uint8_t, bankmaker::kRemapFileSize>& file)
{
    // Both tables start as 128 entries of 255, and record r copies its two 128-byte halves over
    // entries r..r+31, so later records overwrite earlier ones. Entry e below 96 ends up with
    // record e's first four bytes, entries 96..126 come from record 95 (entry 100 from its bytes
    // 20..23), and entry 127 is never written.
    std::vector<uint8_t> melodic(512, 255), drums(512, 255);
    for (size_t r = 0; r < 96; ++r) {
        std::copy_n(file.begin() + 256 * r, 128, melodic.begin() + 4 * r);
        std::copy_n(file.begin() + 256 * r + 128, 128, drums.begin() + 4 * r);
    }
    auto entries = [](const std::vector<uint8_t>& t) {
        std::vector<RemapPair> out;
        for (size_t e = 0; e < 128; ++e)
            out.push_back({t[4 * e], t[4 * e + 1], t[4 * e + 2], t[4 * e + 3]});
        return out;
    };
    return {entries(melodic), entries(drums)};
}

// Distinct pairs: a request for program i in bank seed goes to program 127 - i in bank seed + 1.
std::vector<RemapPair> Pairs(size_t count, uint8_t seed)
{
    std::vector<RemapPair> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back({uint8_t(i), seed, uint8_t(127 - i), uint8_t(seed + 1)});
    return out;
}

}  // namespace

TEST(RemapFile, LoaderEndsWithThePairsInOrderAndTheRestEmpty)
{
    constexpr RemapPair kEmpty{255, 255, 255, 255};
    // The counts cover no pairs, one pair, both sides of the point where record 95 starts carrying
    // the tail (95, 96, 97) and the 127-pair maximum; the drums take the rest of 127.
    for (size_t count : {size_t(0), size_t(1), size_t(95), size_t(96), size_t(97), size_t(127)}) {
        SCOPED_TRACE(count);
        const auto melodic = Pairs(count, 3), drums = Pairs(127 - count, 40);
        const auto [m, d] = Load(bankmaker::BuildRemapFile(melodic, drums));
        for (size_t e = 0; e < 128; ++e) {
            EXPECT_EQ(m[e], e < melodic.size() ? melodic[e] : kEmpty) << "melodic entry " << e;
            EXPECT_EQ(d[e], e < drums.size() ? drums[e] : kEmpty) << "drum entry " << e;
        }
    }
    // A 128th pair has nowhere to go, since entry 127 is never written, so it is refused.
    EXPECT_THROW(bankmaker::BuildRemapFile(Pairs(128, 0), {}), std::invalid_argument);
}

TEST(RemapFile, PairListIsWrittenOrRefusedWithTheLineNamed)
{
    TempFile list("remap-pairs"), out("remap-out");
    // Comment lines, trailing comments and blank lines are skipped; the melodic pair lands in
    // record 0 at bytes 0..3 and the drum pair in its drum half at 128..131, each as request
    // program, request bank, target program, target bank.
    WriteText(list.path(), "# comment\nmelodic 9:14 8:14  # trailing\n\ndrum 0:20 0:16\n");
    bankmaker::WriteRemapFile(list.path(), out.path());
    std::ifstream in(out.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), bankmaker::kRemapFileSize);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{14, 9, 14, 8}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128, bytes.begin() + 132), (std::vector<uint8_t>{20, 0, 16, 0}));

    struct Case {
        const char* text;
        const char* fault;
    };
    const Case cases[] = {
        {"melodic 9:14\n", "line 1: expected two BANK:PROGRAM pairs"},
        {"melodic 9:14 8:14 7:1\n", "line 1: expected two"},
        {"voice 9:14 8:14\n", "expected \"melodic\" or \"drum\""},
        {"drum 0:128 0:1\n", "\"0:128\" is not BANK:PROGRAM"},
        {"drum 0-1 0:1\n", "is not BANK:PROGRAM"},
        {"melodic 1:2 3:4\nmelodic 1:2 5:6\n", "line 2: request 1:2 is remapped twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Removing the output first lets the check below tell whether this refused list left a
        // file behind.
        std::filesystem::remove(out.path());
        WriteText(list.path(), c.text);
        try {
            bankmaker::WriteRemapFile(list.path(), out.path());
            ADD_FAILURE() << "accepted";
        } catch (const bankmaker::BankError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(out.path()));
    }
}
