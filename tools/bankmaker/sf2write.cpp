// Flattens the zone model back into the record arrays of an SF2 file and writes it.

#include "sf2.h"

#include "fileout.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace bankmaker {
namespace {

// Each sample is followed in smpl by this many zero frames. BuildPdta's running start offset and
// WriteAll's frame total both add it, so the header offsets match the bytes actually written.
constexpr uint32_t kSamplePadFrames = 46;  // zero frames required after every sample

// Little-endian record buffer for the small chunks (INFO, pdta).
class Bytes {
public:
    void u8(uint8_t v) { buf_.push_back(v); }
    // Low byte first, so 0x1234 is stored as 34 12; u32 does the same with two u16 halves.
    void u16(uint16_t v)
    {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    // Reads exactly four chars without looking for a terminator; BuildInfo passes only literals or
    // stored ids whose size is 4.
    void fourcc(const char* id)
    {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<uint8_t>(id[i]));
    }
    // Names are cut to 20 bytes and zero-padded, so a name of exactly 20 characters has no
    // terminating zero.
    void name20(const std::string& s)
    {
        char field[20] = {};
        std::memcpy(field, s.data(), std::min<size_t>(s.size(), 20));
        buf_.insert(buf_.end(), field, field + 20);
    }
    void raw(const std::vector<uint8_t>& v) { buf_.insert(buf_.end(), v.begin(), v.end()); }
    // A sub-chunk: id, size, data, pad byte when the size is odd.
    void chunk(const char* id, const Bytes& body)
    {
        fourcc(id);
        // The recorded size excludes the pad byte written below.
        u32(uint32_t(body.size()));
        raw(body.buf_);
        if (body.size() % 2)
            u8(0);
    }
    size_t size() const { return buf_.size(); }
    const std::vector<uint8_t>& data() const { return buf_; }

private:
    std::vector<uint8_t> buf_;
};

// Bag and header indices are 16-bit fields, so for example a 65,536th generator throws here
// instead of wrapping to 0.
uint16_t CheckedIndex(size_t value, const std::filesystem::path& path, const char* what)
{
    if (value > std::numeric_limits<uint16_t>::max())
        throw BankError(path, std::string("too many ") + what + " for a SoundFont (" + std::to_string(value) + ")");
    return uint16_t(value);
}

// Runs before any record is built, so an overlong name fails instead of being silently cut by
// name20.
void ValidateNames(const SoundFont& font, const std::filesystem::path& path)
{
    auto check = [&](const std::string& name, const char* kind) {
        if (name.size() > 20)
            throw BankError(path, std::string(kind) + " name longer than 20 characters: \"" + name + "\"");
    };
    for (const auto& p : font.presets)
        check(p.name, "preset");
    for (const auto& i : font.instruments)
        check(i.name, "instrument");
    for (const auto& s : font.samples)
        check(s.name, "sample");
}

Bytes BuildInfo(const SoundFont& font)
{
    auto find = [&](const char* id) {
        return std::find_if(font.info.begin(), font.info.end(), [&](const InfoChunk& c) { return c.id == id; });
    };
    Bytes info;
    info.fourcc("INFO");
    // The version chunk comes first; the three mandatory chunks get defaults when absent.
    Bytes ifil;
    // A stored ifil is used only if it is exactly 4 bytes; otherwise version 2.1 is written, or
    // 2.4 when the font has 24-bit data.
    if (auto it = find("ifil"); it != font.info.end() && it->data.size() == 4) {
        ifil.raw(it->data);
    } else {
        ifil.u16(2);
        ifil.u16(font.has24Bit ? 4 : 1);
    }
    info.chunk("ifil", ifil);
    // Zero-terminated and padded to even length: "EMU8000" is 7 chars + 0 = 8 bytes, while
    // "Untitled" gives 9 bytes padded to 10.
    auto text = [](const std::string& s) {
        Bytes b;
        for (char c : s)
            b.u8(uint8_t(c));
        b.u8(0);
        if (b.size() % 2)
            b.u8(0);
        return b;
    };
    if (find("isng") == font.info.end())
        info.chunk("isng", text("EMU8000"));
    if (find("INAM") == font.info.end())
        info.chunk("INAM", text("Untitled"));
    // Stored chunks follow the defaults in their stored order; ifil is skipped because it is
    // already written, and ids not four characters long are dropped.
    for (const auto& c : font.info) {
        if (c.id == "ifil" || c.id.size() != 4)
            continue;
        Bytes body;
        body.raw(c.data);
        info.chunk(c.id.c_str(), body);
    }
    return info;
}

// genCount, modCount and bagCount are running totals over all zones at one level, so each bag
// entry holds the index of its zone's first generator and modulator.
Bytes BuildPdta(const SoundFont& font, const std::filesystem::path& path)
{
    Bytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    size_t bagCount = 0, genCount = 0, modCount = 0;

    // Generators of type refOper are checked against refLimit, which is the instrument count for
    // preset zones and the sample count for instrument zones.
    auto writeZones = [&](const std::vector<Zone>& zones, Bytes& bag, Bytes& mod, Bytes& gen, uint16_t refOper,
                          size_t refLimit, const char* refKind) {
        for (const auto& z : zones) {
            bag.u16(CheckedIndex(genCount, path, "generators"));
            bag.u16(CheckedIndex(modCount, path, "modulators"));
            ++bagCount;
            for (const auto& g : z.gens) {
                if (g.oper == refOper && g.amount >= refLimit)
                    throw BankError(path,
                                    std::string("zone refers to missing ") + refKind + " " + std::to_string(g.amount));
                gen.u16(g.oper);
                gen.u16(g.amount);
                ++genCount;
            }
            for (const auto& m : z.mods) {
                mod.u16(m.srcOper);
                mod.u16(m.destOper);
                mod.u16(uint16_t(m.amount));
                mod.u16(m.amtSrcOper);
                mod.u16(m.transOper);
                ++modCount;
            }
        }
    };
    // The closing bag entry holds the totals, so the last real zone's counts follow from the
    // difference; one all-zero modulator (five words) and generator end the lists.
    auto terminateZones = [&](Bytes& bag, Bytes& mod, Bytes& gen) {
        bag.u16(CheckedIndex(genCount, path, "generators"));
        bag.u16(CheckedIndex(modCount, path, "modulators"));
        for (int i = 0; i < 5; ++i)
            mod.u16(0);
        gen.u16(0);
        gen.u16(0);
    };

    for (const auto& p : font.presets) {
        phdr.name20(p.name);
        phdr.u16(p.program);
        phdr.u16(p.bank);
        // The preset's first bag index is bagCount before its own zones are written.
        phdr.u16(CheckedIndex(bagCount, path, "preset zones"));
        phdr.u32(p.library);
        phdr.u32(p.genre);
        phdr.u32(p.morphology);
        writeZones(p.zones, pbag, pmod, pgen, kGenInstrument, font.instruments.size(), "instrument");
    }
    // The EOP record carries the total zone count, so the last preset's zone count is derivable
    // from it.
    phdr.name20("EOP");
    phdr.u16(0);
    phdr.u16(0);
    phdr.u16(CheckedIndex(bagCount, path, "preset zones"));
    for (int i = 0; i < 3; ++i)
        phdr.u32(0);
    terminateZones(pbag, pmod, pgen);

    // Instrument bag, generator and modulator indices start at 0 in their own arrays.
    bagCount = genCount = modCount = 0;
    for (const auto& in : font.instruments) {
        inst.name20(in.name);
        inst.u16(CheckedIndex(bagCount, path, "instrument zones"));
        writeZones(in.zones, ibag, imod, igen, kGenSampleId, font.samples.size(), "sample");
    }
    inst.name20("EOI");
    inst.u16(CheckedIndex(bagCount, path, "instrument zones"));
    terminateZones(ibag, imod, igen);

    uint32_t start = 0;
    for (const auto& s : font.samples) {
        // loopEnd may equal the data size, that is, the loop may end on the last frame.
        if (s.loopStart > s.loopEnd || s.loopEnd > s.data.size())
            throw BankError(path, "sample \"" + s.name + "\" has its loop outside its data");
        // Only linked (non-mono) types need an existing partner; the ROM bit is ignored.
        if (s.sampleLink >= font.samples.size() && (s.sampleType & ~kSampleRom) != kSampleMono)
            throw BankError(path, "sample \"" + s.name + "\" is linked to a missing sample");
        shdr.name20(s.name);
        shdr.u32(start);
        shdr.u32(start + uint32_t(s.data.size()));
        shdr.u32(start + s.loopStart);
        shdr.u32(start + s.loopEnd);
        shdr.u32(s.sampleRate);
        shdr.u8(s.originalPitch);
        shdr.u8(uint8_t(s.pitchCorrection));
        shdr.u16(s.sampleLink);
        shdr.u16(s.sampleType);
        // Example: with two 100-frame samples, the first spans 0..100 and the second starts at
        // 146.
        start += uint32_t(s.data.size()) + kSamplePadFrames;
    }
    // The EOS terminator is a 46-byte header whose fields are all zero.
    shdr.name20("EOS");
    for (int i = 0; i < 5; ++i)
        shdr.u32(0);
    shdr.u8(0);
    shdr.u8(0);
    shdr.u16(0);
    shdr.u16(0);

    Bytes pdta;
    pdta.fourcc("pdta");
    pdta.chunk("phdr", phdr);
    pdta.chunk("pbag", pbag);
    pdta.chunk("pmod", pmod);
    pdta.chunk("pgen", pgen);
    pdta.chunk("inst", inst);
    pdta.chunk("ibag", ibag);
    pdta.chunk("imod", imod);
    pdta.chunk("igen", igen);
    pdta.chunk("shdr", shdr);
    return pdta;
}

void PutU32(std::ostream& out, uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}

// All sizes are computed before anything is written, so an oversized font throws before any
// output.
void WriteAll(std::ostream& out, const SoundFont& font, const Bytes& info, const Bytes& pdta,
              const std::filesystem::path& path)
{
    uint64_t frames = 0;
    for (const auto& s : font.samples) {
        frames += s.data.size() + kSamplePadFrames;
        // With 24-bit data, every sample needs exactly one extra byte per frame.
        if (font.has24Bit && s.data24.size() != s.data.size())
            throw BankError(path, "sample \"" + s.name + "\" lacks its 24-bit data");
    }
    const uint64_t smplSize = frames * 2;
    // sm24 holds one byte per frame, padded to even length: 147 frames give 148 bytes.
    const uint64_t sm24Size = font.has24Bit ? frames + frames % 2 : 0;
    // The "sdta" type (4), the smpl header (8) and its data, plus the sm24 header and data when
    // present.
    const uint64_t sdtaSize = 4 + 8 + smplSize + (font.has24Bit ? 8 + sm24Size : 0);
    // "sfbk" plus three LIST chunks with 8-byte headers each; info and pdta already include their
    // 4-byte list type.
    const uint64_t riffSize = 4 + (8 + info.size()) + (8 + sdtaSize) + (8 + pdta.size());
    if (riffSize > std::numeric_limits<uint32_t>::max())
        throw BankError(path, "too much sample data for a SoundFont");

    out.write("RIFF", 4);
    PutU32(out, uint32_t(riffSize));
    out.write("sfbk", 4);
    out.write("LIST", 4);
    PutU32(out, uint32_t(info.size()));
    out.write(reinterpret_cast<const char*>(info.data().data()), std::streamsize(info.size()));

    out.write("LIST", 4);
    PutU32(out, uint32_t(sdtaSize));
    out.write("sdta", 4);
    out.write("smpl", 4);
    PutU32(out, uint32_t(smplSize));
    // 92 bytes cover the 46 pad frames of 16-bit data; sm24 writes only the first 46.
    const std::vector<char> zeros(kSamplePadFrames * 2, 0);
    for (const auto& s : font.samples) {
        std::vector<char> le(s.data.size() * 2);
        for (size_t i = 0; i < s.data.size(); ++i) {
            // Going through uint16_t stores the two's-complement bits low byte first.
            le[2 * i] = char(uint16_t(s.data[i]));
            le[2 * i + 1] = char(uint16_t(s.data[i]) >> 8);
        }
        out.write(le.data(), std::streamsize(le.size()));
        out.write(zeros.data(), std::streamsize(zeros.size()));
    }
    if (font.has24Bit) {
        out.write("sm24", 4);
        PutU32(out, uint32_t(frames));
        for (const auto& s : font.samples) {
            out.write(reinterpret_cast<const char*>(s.data24.data()), std::streamsize(s.data24.size()));
            out.write(zeros.data(), kSamplePadFrames);
        }
        // Writes the pad byte counted in sm24Size.
        if (frames % 2)
            out.put(0);
    }

    out.write("LIST", 4);
    PutU32(out, uint32_t(pdta.size()));
    out.write(reinterpret_cast<const char*>(pdta.data().data()), std::streamsize(pdta.size()));
}

}  // namespace

// Replaces the first chunk with this id, otherwise appends a new one; the text is zero-terminated
// and padded to even length, like BuildInfo's defaults.
void SetInfoText(SoundFont& font, const std::string& id, const std::string& text)
{
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    if (data.size() % 2)
        data.push_back(0);
    for (auto& c : font.info) {
        if (c.id == id) {
            c.data = std::move(data);
            return;
        }
    }
    font.info.push_back({id, std::move(data)});
}

// Names are validated and both record buffers built before ReplaceFile is called; WriteAll can
// still throw from inside the callback on the 24-bit and size checks.
void WriteSoundFont(const std::filesystem::path& path, const SoundFont& font)
{
    ValidateNames(font, path);
    const Bytes info = BuildInfo(font);
    const Bytes pdta = BuildPdta(font, path);

    ReplaceFile(path, [&](std::ostream& out) { WriteAll(out, font, info, pdta, path); });
}

}  // namespace bankmaker
