/*
 * Turns a text list of melodic and drum remap pairs into the fixed-size binary remap file.
 * WriteRemapFile parses and checks every line, keeping each table's pairs in list order.
 * BuildRemapFile then writes them through PlaceEntries into an image filled with 255: melodic
 * pairs at offset 0 and drum pairs at offset 128 within the 256-byte records. The image goes to
 * disk through ReplaceFile only after the whole list has parsed.
 */
#include "remapfile.h"

#include "fileout.h"
#include "sf2.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace bankmaker {
namespace {

// Records in the file; 96 records of 256 bytes give kRemapFileSize, 24576.
constexpr size_t kRecords = 96;
// Offset of each record's drum block within the record.
constexpr size_t kBlock = 128;

void PlaceEntries(std::array<uint8_t, kRemapFileSize>& file, size_t blockOffset, const std::vector<RemapPair>& pairs)
{
    if (pairs.size() > kRemapEntries)
        throw std::invalid_argument("a remap table holds at most 127 pairs, not " + std::to_string(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Entries 0..95 lead their own block; 96..126 follow entry 95 in the last block.
        const size_t at = i < kRecords ? 256 * i + blockOffset : 256 * (kRecords - 1) + blockOffset + 4 * (i - 95);
        const RemapPair& p = pairs[i];
        // Byte order within an entry: input program, input bank, output program, output bank.
        file[at] = p.inProgram;
        file[at + 1] = p.inBank;
        file[at + 2] = p.outProgram;
        file[at + 3] = p.outBank;
    }
}

}  // namespace

std::array<uint8_t, kRemapFileSize> BuildRemapFile(const std::vector<RemapPair>& melodic,
                                                   const std::vector<RemapPair>& drums)
{
    std::array<uint8_t, kRemapFileSize> file;
    // 255 stays in every byte no pair writes.
    file.fill(255);
    PlaceEntries(file, 0, melodic);
    PlaceEntries(file, kBlock, drums);
    return file;
}

void WriteRemapFile(const std::filesystem::path& pairList, const std::filesystem::path& output)
{
    std::ifstream in(pairList);
    if (!in)
        throw BankError(pairList, "cannot open the pair list");
    std::vector<RemapPair> melodic, drums;
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& fault) {
        throw BankError(pairList, "line " + std::to_string(lineNo) + ": " + fault);
    };
    auto parse = [&](const std::string& text, uint8_t& bank, uint8_t& program) {
        unsigned b = 0, p = 0;
        char colon = 0;
        std::istringstream s(text);
        // The eof() test refuses trailing text such as "1:2x"; values above 127 are refused before
        // the narrowing to uint8_t.
        if (!(s >> b >> colon >> p) || colon != ':' || !s.eof() || b > 127 || p > 127)
            fail("\"" + text + "\" is not BANK:PROGRAM with both in 0..127");
        bank = uint8_t(b);
        program = uint8_t(p);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string kind, from, to, extra;
        if (!(words >> kind))
            continue;
        if (kind != "melodic" && kind != "drum")
            fail("expected \"melodic\" or \"drum\", not \"" + kind + "\"");
        if (!(words >> from >> to) || (words >> extra))
            fail("expected two BANK:PROGRAM pairs");
        RemapPair pair{};
        parse(from, pair.inBank, pair.inProgram);
        parse(to, pair.outBank, pair.outProgram);
        auto& table = kind == "melodic" ? melodic : drums;
        // Duplicates are checked within one table only, so the same input may appear once as
        // melodic and once as drum.
        for (const auto& earlier : table)
            if (earlier.inBank == pair.inBank && earlier.inProgram == pair.inProgram)
                fail("request " + from + " is remapped twice; only the first would count");
        table.push_back(pair);
    }
    std::array<uint8_t, kRemapFileSize> bytes;
    try {
        // The pair-count error from BuildRemapFile is rethrown as a BankError naming the pair
        // list, like every other fault here.
        bytes = BuildRemapFile(melodic, drums);
    } catch (const std::invalid_argument& e) {
        throw BankError(pairList, e.what());
    }
    ReplaceFile(output, [&](std::ostream& out) {
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    });
}

}  // namespace bankmaker
