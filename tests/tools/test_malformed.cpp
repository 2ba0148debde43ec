// Malformed SoundFonts are refused with the file and the fault named, and no output bank
// is written: a table of corrupted variants of a small synthetic bank.

#include "recipe.h"
#include "sf2.h"
#include "synthbank.h"
#include "support/bankfiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace {

using Bytes = std::vector<uint8_t>;

// RIFF stores sizes little-endian, with the lowest byte first.
uint32_t Get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
// Writes v as two little-endian bytes.
void Set16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Offset of the header of chunk `id` (a sub-chunk or a LIST's type), walking the RIFF
// tree; the enclosing LIST's header offset goes to `list`.
size_t Find(const Bytes& b, const std::string& id, size_t* list = nullptr)
{
    // The walk starts at 12, past "RIFF", its size and the form type. Each top-level chunk is
    // taken as a LIST, with its type at pos + 8.
    for (size_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t size = Get32(b, pos + 4);
        if (std::string(b.begin() + pos + 8, b.begin() + pos + 12) == id)
            return pos + 8;  // the type word
        // Sub-chunks run from after the list type up to pos + 8 + size, the end of the LIST's
        // data.
        for (size_t sub = pos + 12; sub + 8 <= pos + 8 + size;) {
            if (std::string(b.begin() + sub, b.begin() + sub + 4) == id) {
                if (list)
                    *list = pos;
                return sub;
            }
            const uint32_t subSize = Get32(b, sub + 4);
            // Odd sizes carry a pad byte, so a 5-byte chunk takes 8 + 5 + 1 = 14 bytes.
            sub += 8 + subSize + subSize % 2;
        }
        pos += 8 + size + size % 2;
    }
    // An id that cannot be found throws, so a misspelled id in a case fails loudly instead of
    // corrupting nothing.
    throw std::logic_error("no chunk " + id);
}

// Data offset of record `index` of pdta chunk `id`.
size_t Record(const Bytes& b, const std::string& id, size_t recordSize, size_t index)
{
    // The + 8 skips the sub-chunk header. For example, phdr record 2 begins 8 + 2 * 38 = 84 bytes
    // past the header.
    return Find(b, id) + 8 + recordSize * index;
}

// Grows a sub-chunk by `extra` bytes, keeping its LIST and the RIFF sizes consistent.
void Grow(Bytes& b, const std::string& id, uint32_t extra)
{
    size_t list = 0;
    // The id must name a sub-chunk, so that `list` receives the offset of its LIST.
    const size_t at = Find(b, id, &list);
    const uint32_t size = Get32(b, at + 4);
    // Zero bytes are added at the end of the chunk's data. Then the chunk, LIST and RIFF sizes
    // each grow by extra.
    b.insert(b.begin() + at + 8 + size, extra, 0);
    Set32(b, at + 4, size + extra);
    Set32(b, list + 4, Get32(b, list + 4) + extra);
    Set32(b, 4, Get32(b, 4) + extra);
}

// This overwrites the four id bytes. For a LIST, Find returns its type word, so list types such as
// sdta are renamed too.
void Rename(Bytes& b, const std::string& id, const char* to) { std::copy(to, to + 4, b.begin() + Find(b, id)); }

struct Case {
    const char* label;
    std::function<void(Bytes&)> corrupt;
    const char* fault;  // part of the message
};

}  // namespace

TEST(MalformedInput, RefusedWithTheFaultNamedAndNoOutput)
{
    TempFile source("malformed-src"), bad("malformed-bad"), recipe("malformed-recipe"), out("malformed-out");
    // Two presets, each with one instrument of one zone (seven generators, the sample last).
    bankmaker::WriteSyntheticBank(
        source.path(), {{"Sine", 0, 0, bankmaker::Wave::Sine, 0.5}, {"Saw", 0, 1, bankmaker::Wave::Saw, 0.5}});
    std::ifstream in(source.path(), std::ios::binary);
    const Bytes good{std::istreambuf_iterator<char>(in), {}};
    // Every bank-0 preset is taken from the corrupted file, so the whole file must be read.
    WriteText(recipe.path(), "source x " + bad.path().string() + "\ntake x 0:*\n");

    const Case cases[] = {
        {"empty file", [](Bytes& b) { b.clear(); }, "too short"},
        {"truncated", [](Bytes& b) { b.resize(b.size() / 2); }, "truncated: RIFF size"},
        {"not RIFF", [](Bytes& b) { b[3] = 'X'; }, "not a RIFF file"},
        {"other form", [](Bytes& b) { b[11] = 'X'; }, "not a SoundFont"},
        {"chunk past its list", [](Bytes& b) { Set32(b, Find(b, "pgen") + 4, 0x7FFFFFF0); },
         "chunk 'pgen' of size 2147483632 runs past the end of the pdta chunk"},
        {"partial record", [](Bytes& b) { Grow(b, "pmod", 2); }, "'pmod' has size 12, not a multiple of 10"},
        {"missing chunk", [](Bytes& b) { Rename(b, "shdr", "shdX"); }, "missing pdta chunk 'shdr'"},
        {"missing list", [](Bytes& b) { Rename(b, "sdta", "sdtX"); }, "missing sdta list"},
        {"missing version", [](Bytes& b) { Rename(b, "ifil", "ifiX"); }, "missing ifil"},
        {"instrument index", [](Bytes& b) { Set16(b, Record(b, "pgen", 4, 0) + 2, 7); },
         "preset \"Sine\" refers to instrument 7 of 2"},
        {"sample index", [](Bytes& b) { Set16(b, Record(b, "igen", 4, 6) + 2, 9); },
         "instrument \"Sine\" refers to sample 9 of 2"},
        {"terminal preset", [](Bytes& b) { Set16(b, Record(b, "phdr", 38, 2) + 24, 1); },
         "terminal preset record points at zone 1"},
        {"terminal zone", [](Bytes& b) { Set16(b, Record(b, "ibag", 4, 2), 3); },
         "terminal instrument zone does not point at the terminal generator"},
        {"zones out of order", [](Bytes& b) { Set16(b, Record(b, "phdr", 38, 0) + 24, 2); },
         "preset 0 has zone indices out of order"},
        {"zone index far out", [](Bytes& b) { Set16(b, Record(b, "phdr", 38, 1) + 24, 60000); },
         "preset 1 has zone indices out of order"},
        {"generator index far out", [](Bytes& b) { Set16(b, Record(b, "ibag", 4, 1), 60000); },
         "instrument zone 1 has generator or modulator indices out of order"},
        {"sample past the data", [](Bytes& b) { Set32(b, Record(b, "shdr", 46, 1) + 24, 10000000); },
         "sample \"Saw\" spans frames"},
        {"loop past the sample",
         [](Bytes& b) {
             const size_t s = Record(b, "shdr", 46, 0);
             // The loop end is put one frame past the sample's end.
             Set32(b, s + 32, Get32(b, s + 24) + 1);
         },
         "sample \"Sine\" has loop"},
        {"broken stereo link",
         [](Bytes& b) {
             const size_t s = Record(b, "shdr", 46, 0);
             // A left sample is linked to index 50, when only two samples exist.
             Set16(b, s + 42, 50);
             Set16(b, s + 44, bankmaker::kSampleLeft);
         },
         "is linked to sample 50 of 2"},
        {"ROM sample", [](Bytes& b) { Set16(b, Record(b, "shdr", 46, 0) + 44, 0x8001); }, "lives in ROM"},
        {"rate zero", [](Bytes& b) { Set32(b, Record(b, "shdr", 46, 0) + 36, 0); }, "sample rate 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case corrupts a fresh copy of the good bytes.
        Bytes bytes = good;
        c.corrupt(bytes);
        std::ofstream(bad.path(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        try {
            bankmaker::WriteSoundFont(out.path(), bankmaker::BuildFromRecipe(recipe.path(), "/"));
            ADD_FAILURE() << "accepted";
        } catch (const bankmaker::BankError& e) {
            const std::string what = e.what();
            // `rfind` at position 0 tests a prefix: the message must begin with the corrupted
            // file's path and ": ".
            EXPECT_EQ(what.rfind(bad.path().string() + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.fault), std::string::npos) << what;
        }
        // The refusal comes while the recipe is built, before any write, so no output file may
        // exist.
        EXPECT_FALSE(std::filesystem::exists(out.path()));
    }
    // The uncorrupted bank passes the same way, so every refusal above is the corruption's.
    std::ofstream(bad.path(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(good.data()), std::streamsize(good.size()));
    EXPECT_NO_THROW(bankmaker::WriteSoundFont(out.path(), bankmaker::BuildFromRecipe(recipe.path(), "/")));
}
