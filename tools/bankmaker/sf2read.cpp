// Reads an SF2 file into the zone model, checking every size and index on the way so that
// a malformed file is refused with the fault named instead of producing a bad copy.

#include "sf2.h"

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

namespace bankmaker {
namespace {

// Where a chunk's payload lies: offset is absolute in the file, past the chunk's 8-byte header.
struct ChunkRef {
    uint64_t offset = 0;  // of the chunk's data
    uint32_t size = 0;
};

// RIFF stores every number little-endian.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The 20-byte name fields may lack a terminator, so the name stops at the first zero or after 20
// bytes.
std::string Name20(const uint8_t* p)
{
    size_t n = 0;
    while (n < 20 && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Chunk ids come from the file as they are, so bytes outside printable ASCII become '?' before
// going into a message.
std::string Printable(const std::string& id)
{
    std::string out;
    for (char c : id)
        out += (c >= 32 && c < 127) ? c : '?';
    return out;
}

class Reader {
public:
    // in_ is opened first, but the existence and type checks are tested before it, so a missing
    // path reports "no such file" rather than "cannot open the file". The size comes from seeking
    // to the end; every later read seeks explicitly.
    explicit Reader(const std::filesystem::path& path) : path_(path), in_(path, std::ios::binary)
    {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            throw Fail("no such file");
        if (!std::filesystem::is_regular_file(path, ec))
            throw Fail("not a regular file");
        if (!in_)
            throw Fail("cannot open the file");
        in_.seekg(0, std::ios::end);
        const auto end = in_.tellg();
        if (end < 0)
            throw Fail("cannot read the file");
        fileSize_ = uint64_t(end);
    }

    SoundFont Read()
    {
        // A RIFF header is 12 bytes: "RIFF", the 32-bit size and the form type.
        if (fileSize_ < 12)
            throw Fail("file too short for a RIFF header");
        const auto head = Bytes(0, 12);
        if (std::memcmp(head.data(), "RIFF", 4) != 0)
            throw Fail("not a RIFF file");
        if (std::memcmp(head.data() + 8, "sfbk", 4) != 0)
            throw Fail("not a SoundFont (form type '" +
                       Printable(std::string(reinterpret_cast<const char*>(head.data()) + 8, 4)) + "')");
        const uint32_t riffSize = Le32(head.data() + 4);
        // The RIFF size counts the bytes after the first 8; bytes beyond it in the file are
        // accepted and never read.
        if (uint64_t(riffSize) + 8 > fileSize_)
            throw Fail("truncated: RIFF size " + std::to_string(riffSize) + " runs past the end of the file (" +
                       std::to_string(fileSize_) + " bytes)");

        std::map<std::string, ChunkRef> lists;
        // Top-level chunks other than LIST are skipped. When a list type repeats, the later list
        // replaces the earlier in the map.
        for (const auto& [id, ref] : Children(ChunkRef{8, riffSize}, 4, "RIFF")) {
            if (id != "LIST")
                continue;
            if (ref.size < 4)
                throw Fail("LIST chunk too short for its type");
            const auto type = Bytes(ref.offset, 4);
            // The ref still covers the 4-byte list type, which is why each list's children are
            // read with skip 4.
            lists[std::string(type.begin(), type.end())] = ref;
        }
        for (const char* need : {"INFO", "sdta", "pdta"})
            if (!lists.count(need))
                throw Fail(std::string("missing ") + need + " list");

        SoundFont font;
        // INFO goes first because it sets version_, which ReadSamples uses for sm24. pdta goes
        // before sdta because ReadSamples needs shdr_ and sampleCount_ from ReadPdta.
        ReadInfo(lists["INFO"], font);
        ReadPdta(lists["pdta"], font);
        ReadSamples(lists["sdta"], font);
        return font;
    }

private:
    BankError Fail(const std::string& fault) const { return BankError(path_, fault); }

    // clear() resets the eof or fail state left by an earlier short read, so the seek takes
    // effect. A read shorter than size throws.
    std::vector<uint8_t> Bytes(uint64_t offset, uint64_t size)
    {
        std::vector<uint8_t> out(size);
        in_.clear();
        in_.seekg(std::streamoff(offset));
        in_.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
        if (uint64_t(in_.gcount()) != size)
            throw Fail("read error at offset " + std::to_string(offset));
        return out;
    }

    // Sub-chunks of a chunk whose data starts with `skip` bytes of form type.
    std::vector<std::pair<std::string, ChunkRef>> Children(ChunkRef parent, uint32_t skip, const char* parentName)
    {
        std::vector<std::pair<std::string, ChunkRef>> out;
        // pos is uint64_t, so pos + 8 + size cannot wrap for any 32-bit size.
        uint64_t pos = parent.offset + skip;
        const uint64_t end = parent.offset + parent.size;
        while (pos < end) {
            if (end - pos < 8)
                throw Fail(std::string("stray bytes at the end of the ") + parentName + " chunk");
            const auto h = Bytes(pos, 8);
            std::string id(reinterpret_cast<const char*>(h.data()), 4);
            const uint32_t size = Le32(h.data() + 4);
            if (pos + 8 + size > end)
                throw Fail("chunk '" + Printable(id) + "' of size " + std::to_string(size) +
                           " runs past the end of the " + parentName + " chunk");
            out.push_back({id, ChunkRef{pos + 8, size}});
            // An odd-sized chunk is followed by one pad byte: a 5-byte chunk whose header is at 12
            // puts the next header at 12 + 8 + 5 + 1 = 26. A final pad past end just ends the
            // loop.
            pos += 8 + uint64_t(size) + (size % 2);
        }
        return out;
    }

    void ReadInfo(ChunkRef list, SoundFont& font)
    {
        // Every INFO sub-chunk is kept raw, ifil included, so unknown ones reach the output
        // unchanged.
        for (const auto& [id, ref] : Children(list, 4, "INFO")) {
            font.info.push_back({id, Bytes(ref.offset, ref.size)});
            if (id == "ifil") {
                if (ref.size != 4)
                    throw Fail("ifil chunk has size " + std::to_string(ref.size) + ", not 4");
                const auto& d = font.info.back().data;
                // ifil holds the major word, then the minor; a repeated ifil overwrites the
                // version.
                version_ = {Le16(d.data()), Le16(d.data() + 2)};
            }
        }
        // A major of 0 is taken as absent, since version_ starts at 0.0.
        if (version_.first == 0)
            throw Fail("missing ifil version chunk");
        if (version_.first != 2)
            throw Fail("unsupported SoundFont version " + std::to_string(version_.first));
    }

    // One pdta record array: its size must be a whole number of records, at least one
    // (the terminal record).
    std::vector<uint8_t> Records(const std::map<std::string, ChunkRef>& chunks, const char* id, uint32_t recordSize,
                                 size_t& count)
    {
        auto it = chunks.find(id);
        if (it == chunks.end())
            throw Fail(std::string("missing pdta chunk '") + id + "'");
        const uint32_t size = it->second.size;
        if (size % recordSize != 0)
            throw Fail(std::string("pdta chunk '") + id + "' has size " + std::to_string(size) +
                       ", not a multiple of " + std::to_string(recordSize));
        // E.g. a 76-byte phdr holds two 38-byte records: one preset and the terminal record.
        count = size / recordSize;
        if (count == 0)
            throw Fail(std::string("pdta chunk '") + id + "' lacks its terminal record");
        return Bytes(it->second.offset, size);
    }

    // Folds one header/bag/mod/gen quadruple into zones; headers hold the first bag index
    // at bagField. Returns the zones of every header except the terminal one.
    std::vector<std::vector<Zone>> Zones(const char* kind, const std::vector<uint8_t>& hdr, size_t hdrCount,
                                         uint32_t hdrSize, uint32_t bagField, const std::vector<uint8_t>& bag,
                                         size_t bagCount, const std::vector<uint8_t>& mod, size_t modCount,
                                         const std::vector<uint8_t>& gen, size_t genCount)
    {
        const std::string k(kind);
        auto bagIndex = [&](size_t h) { return Le16(hdr.data() + h * hdrSize + bagField); };
        // Records guarantees at least one record, so bagCount - 1 and hdrCount - 1 cannot
        // underflow.
        if (bagIndex(hdrCount - 1) != bagCount - 1)
            throw Fail("terminal " + k + " record points at zone " + std::to_string(bagIndex(hdrCount - 1)) +
                       ", not at the terminal zone " + std::to_string(bagCount - 1));
        // Bag records are 4 bytes: the first generator index, then the first modulator index.
        if (Le16(bag.data() + (bagCount - 1) * 4) != genCount - 1 ||
            Le16(bag.data() + (bagCount - 1) * 4 + 2) != modCount - 1)
            throw Fail("terminal " + k + " zone does not point at the terminal generator and modulator records");
        // Every index is checked before any is followed: non-decreasing chains that end at
        // the terminal records keep all of them in range.
        for (size_t h = 0; h + 1 < hdrCount; ++h)
            if (bagIndex(h) > bagIndex(h + 1))
                throw Fail(k + " " + std::to_string(h) + " has zone indices out of order");
        for (size_t b = 0; b + 1 < bagCount; ++b)
            if (Le16(bag.data() + b * 4) > Le16(bag.data() + (b + 1) * 4) ||
                Le16(bag.data() + b * 4 + 2) > Le16(bag.data() + (b + 1) * 4 + 2))
                throw Fail(k + " zone " + std::to_string(b) + " has generator or modulator indices out of order");

        std::vector<std::vector<Zone>> out(hdrCount - 1);
        for (size_t h = 0; h + 1 < hdrCount; ++h) {
            // Zone b runs from its own indices to the next bag's, so the last real zone ends at
            // the terminal bag. A header whose bag index equals the next header's gets no zones.
            for (size_t b = bagIndex(h); b < bagIndex(h + 1); ++b) {
                const size_t g0 = Le16(bag.data() + b * 4), g1 = Le16(bag.data() + (b + 1) * 4);
                const size_t m0 = Le16(bag.data() + b * 4 + 2), m1 = Le16(bag.data() + (b + 1) * 4 + 2);
                Zone z;
                for (size_t g = g0; g < g1; ++g)
                    z.gens.push_back({Le16(gen.data() + g * 4), Le16(gen.data() + g * 4 + 2)});
                for (size_t m = m0; m < m1; ++m) {
                    const uint8_t* p = mod.data() + m * 10;
                    // Modulator records are 10 bytes: source, destination, signed amount, amount
                    // source and transform.
                    z.mods.push_back({Le16(p), Le16(p + 2), int16_t(Le16(p + 4)), Le16(p + 6), Le16(p + 8)});
                }
                out[h].push_back(std::move(z));
            }
        }
        return out;
    }

    // limit is the number of real records, excluding the terminal: with nInst 5, limit is 4 and an
    // instrument amount of 4, the terminal record, is refused.
    void CheckReferences(const std::vector<Zone>& zones, uint16_t oper, size_t limit, const std::string& owner,
                         const char* target)
    {
        for (const auto& z : zones)
            for (const auto& g : z.gens)
                if (g.oper == oper && g.amount >= limit)
                    throw Fail(owner + " refers to " + target + " " + std::to_string(g.amount) + " of " +
                               std::to_string(limit));
    }

    void ReadPdta(ChunkRef list, SoundFont& font)
    {
        std::map<std::string, ChunkRef> chunks;
        // A repeated sub-chunk id keeps the later occurrence.
        for (const auto& [id, ref] : Children(list, 4, "pdta"))
            chunks[id] = ref;
        size_t nPhdr, nPbag, nPmod, nPgen, nInst, nIbag, nImod, nIgen, nShdr;
        const auto phdr = Records(chunks, "phdr", 38, nPhdr);
        const auto pbag = Records(chunks, "pbag", 4, nPbag);
        const auto pmod = Records(chunks, "pmod", 10, nPmod);
        const auto pgen = Records(chunks, "pgen", 4, nPgen);
        const auto inst = Records(chunks, "inst", 22, nInst);
        const auto ibag = Records(chunks, "ibag", 4, nIbag);
        const auto imod = Records(chunks, "imod", 10, nImod);
        const auto igen = Records(chunks, "igen", 4, nIgen);
        // The sample headers stay raw here; ReadSamples decodes them once the sdta sizes are
        // known.
        shdr_ = Records(chunks, "shdr", 46, nShdr);

        // The first bag index sits at byte 24 of a preset header (after the 20-byte name, program
        // and bank) and at byte 20 of an instrument header (after its name).
        auto presetZones = Zones("preset", phdr, nPhdr, 38, 24, pbag, nPbag, pmod, nPmod, pgen, nPgen);
        auto instZones = Zones("instrument", inst, nInst, 22, 20, ibag, nIbag, imod, nImod, igen, nIgen);
        for (size_t i = 0; i + 1 < nPhdr; ++i) {
            const uint8_t* p = phdr.data() + i * 38;
            Preset preset;
            preset.name = Name20(p);
            preset.program = Le16(p + 20);
            preset.bank = Le16(p + 22);
            preset.library = Le32(p + 26);
            preset.genre = Le32(p + 30);
            preset.morphology = Le32(p + 34);
            preset.zones = std::move(presetZones[i]);
            CheckReferences(preset.zones, kGenInstrument, nInst - 1, "preset \"" + preset.name + "\"", "instrument");
            font.presets.push_back(std::move(preset));
        }
        for (size_t i = 0; i + 1 < nInst; ++i) {
            Instrument in;
            in.name = Name20(inst.data() + i * 22);
            in.zones = std::move(instZones[i]);
            CheckReferences(in.zones, kGenSampleId, nShdr - 1, "instrument \"" + in.name + "\"", "sample");
            font.instruments.push_back(std::move(in));
        }
        // The terminal sample header is excluded and never decoded.
        sampleCount_ = nShdr - 1;
    }

    void ReadSamples(ChunkRef list, SoundFont& font)
    {
        std::optional<ChunkRef> smpl, sm24;
        for (const auto& [id, ref] : Children(list, 4, "sdta")) {
            if (id == "smpl")
                smpl = ref;
            if (id == "sm24")
                sm24 = ref;
        }
        // smpl may be absent only when there are no sample headers; frames then stays 0 and the
        // sample loop does not run.
        if (!smpl && sampleCount_ > 0)
            throw Fail("missing smpl chunk");
        if (smpl && smpl->size % 2)
            throw Fail("smpl chunk has an odd size");
        const uint64_t frames = smpl ? smpl->size / 2 : 0;
        // 24-bit data count only from version 2.04 on; older files' sm24 is ignored.
        font.has24Bit = sm24 && (version_.second >= 4);
        // sm24 holds one byte per frame plus an optional pad byte for an odd frame count: 1001
        // frames allow 1001 or 1002 bytes.
        if (font.has24Bit && sm24->size != frames && sm24->size != frames + frames % 2)
            throw Fail("sm24 chunk size " + std::to_string(sm24->size) + " does not match " + std::to_string(frames) +
                       " sample frames");

        for (size_t i = 0; i < sampleCount_; ++i) {
            const uint8_t* p = shdr_.data() + i * 46;
            Sample s;
            s.name = Name20(p);
            // start and end are absolute frame numbers in smpl, with end exclusive; the loop
            // points are absolute too.
            const uint32_t start = Le32(p + 20), end = Le32(p + 24), loopStart = Le32(p + 28), loopEnd = Le32(p + 32);
            s.sampleRate = Le32(p + 36);
            s.originalPitch = p[40];
            s.pitchCorrection = int8_t(p[41]);
            s.sampleLink = Le16(p + 42);
            s.sampleType = Le16(p + 44);
            const std::string what = "sample \"" + s.name + "\"";
            if (s.sampleType & kSampleRom)
                throw Fail(what + " lives in ROM, which this tool cannot copy");
            // With start <= end <= frames, the sample reads below stay inside smpl.
            if (start > end || end > frames)
                throw Fail(what + " spans frames " + std::to_string(start) + ".." + std::to_string(end) +
                           " outside the " + std::to_string(frames) + " frames of sample data");
            // The loop must lie within the sample, endpoints included, so a loop of exactly
            // start..end is accepted.
            if (loopStart < start || loopStart > loopEnd || loopEnd > end)
                throw Fail(what + " has loop " + std::to_string(loopStart) + ".." + std::to_string(loopEnd) +
                           " outside its frames " + std::to_string(start) + ".." + std::to_string(end));
            // Only exact kSampleMono skips the link check; every other type value needs a link
            // below sampleCount_.
            if (s.sampleType != kSampleMono && s.sampleLink >= sampleCount_)
                throw Fail(what + " is linked to sample " + std::to_string(s.sampleLink) + " of " +
                           std::to_string(sampleCount_));
            if (s.sampleRate == 0)
                throw Fail(what + " has sample rate 0");
            // Loop points become relative to the sample's first frame: start 1000 with loop
            // 1200..1800 gives 200..800.
            s.loopStart = loopStart - start;
            s.loopEnd = loopEnd - start;
            // Only frames start..end are copied, so any data between samples in smpl is left
            // behind.
            const auto raw = Bytes(smpl->offset + uint64_t(start) * 2, uint64_t(end - start) * 2);
            s.data.resize(end - start);
            for (size_t f = 0; f < s.data.size(); ++f)
                s.data[f] = int16_t(Le16(raw.data() + 2 * f));
            if (font.has24Bit)
                s.data24 = Bytes(sm24->offset + start, end - start);
            font.samples.push_back(std::move(s));
        }
    }

    std::filesystem::path path_;
    std::ifstream in_;
    uint64_t fileSize_ = 0;
    // Major and minor from ifil; 0.0 until one is read.
    std::pair<uint16_t, uint16_t> version_{0, 0};
    std::vector<uint8_t> shdr_;
    size_t sampleCount_ = 0;
};

}  // namespace

SoundFont ReadSoundFont(const std::filesystem::path& path) { return Reader(path).Read(); }

}  // namespace bankmaker
