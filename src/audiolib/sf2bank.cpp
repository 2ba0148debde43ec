/*
 * Loads a SoundFont 2 bank's structure from a file descriptor into a Bank, leaving the sample data
 * in the file. Bank::Read checks the RIFF/sfbk header and reads the version from INFO. It notes
 * where the smpl data and an optional sm24 chunk sit in sdta, then reads pdta whole. Parser splits
 * pdta into its nine sub-chunks in a fixed order, reads the sample headers and counts zones per
 * preset and instrument from the bag indices. It cleans each zone by the loading rules, flattens
 * instruments and presets into the bank's shared zone, generator and modulator arrays as index
 * ranges, and sorts presets by bank and program.
 */
#include "sf2bank.h"

#include <fluidsynth.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace audiolib::sf2 {

// Lets ModPtr free the modulators it owns with FluidSynth's own delete call.
void ModDeleter::operator()(fluid_mod_t* mod) const { delete_fluid_mod(mod); }

// Reads exactly n bytes at offset, looping over short reads; pread leaves the file position
// untouched. An error or end of file before n bytes gives false, with out partly filled.
bool ReadAt(int fd, void* out, std::size_t n, std::uint64_t offset)
{
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        p += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

namespace {

// Packs four characters little-endian, the way the file stores chunk ids, so an id can be compared
// with a single U32 read.
constexpr std::uint32_t Fourcc(const char (&s)[5])
{
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
        std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// Little-endian 16-bit read; U32 builds its 32-bit reads from two of these.
std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) { return std::uint32_t(U16(p)) | std::uint32_t(U16(p + 2)) << 16; }

// Record sizes in bytes for phdr, the two bag lists, the two modulator lists, the two generator
// lists, inst and shdr.
constexpr std::size_t kPhdr = 38, kBag = 4, kMod = 10, kGen = 4, kIhdr = 22, kShdr = 46;
constexpr std::size_t kMaxMods = 64;       // a voice's modulator table (FluidSynth's FLUID_NUM_MOD)
// addZone multiplies stored attenuation amounts by this.
constexpr float kAttenuationScale = 0.4f;  // the EMU hardware's scale of stored attenuations

// The SoundFont 2 generators neither level may hold, and those a preset may not hold.
constexpr std::array kNotInInstrument = {GEN_UNUSED1,   GEN_UNUSED2,   GEN_UNUSED3,   GEN_UNUSED4,
                                         GEN_RESERVED1, GEN_RESERVED2, GEN_RESERVED3, GEN_INSTRUMENT};
constexpr std::array kNotInPreset = {GEN_STARTADDROFS,
                                     GEN_ENDADDROFS,
                                     GEN_STARTLOOPADDROFS,
                                     GEN_ENDLOOPADDROFS,
                                     GEN_STARTADDRCOARSEOFS,
                                     GEN_ENDADDRCOARSEOFS,
                                     GEN_STARTLOOPADDRCOARSEOFS,
                                     GEN_KEYNUM,
                                     GEN_VELOCITY,
                                     GEN_ENDLOOPADDRCOARSEOFS,
                                     GEN_SAMPLEMODE,
                                     GEN_EXCLUSIVECLASS,
                                     GEN_OVERRIDEROOTKEY,
                                     GEN_SAMPLEID};

// An id past GEN_OVERRIDEROOTKEY or in kNotInInstrument is rejected; a preset generator must also
// be absent from kNotInPreset. For example, GEN_SAMPLEMODE passes for an instrument but not for a
// preset.
bool ValidGen(unsigned id, bool preset)
{
    if (id > GEN_OVERRIDEROOTKEY ||
        std::find(kNotInInstrument.begin(), kNotInInstrument.end(), id) != kNotInInstrument.end())
        return false;
    return !preset || std::find(kNotInPreset.begin(), kNotInPreset.end(), id) == kNotInPreset.end();
}

// One sub-chunk of the pdta chunk, checked against its record size and the chunk's end.
struct Records {
    // Points into the Parser's pdta_ buffer, so it is valid only while the Parser lives.
    const std::uint8_t* data = nullptr;
    std::size_t count = 0;  // whole records, the terminal one included
    // In bytes, always a whole number of records.
    std::size_t size = 0;
};

// Reads of an open file, bounded by its size.
class File {
public:
    // A descriptor that fstat rejects, or that is not a regular file, gets size 0, so every read
    // of it with a nonzero length fails.
    explicit File(int fd) : fd_(fd)
    {
        struct stat info {};
        if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode))
            size_ = static_cast<std::uint64_t>(info.st_size);
    }

    std::uint64_t size() const { return size_; }
    bool read(std::uint64_t offset, void* out, std::size_t n) const
    {
        // Comparing n with the bytes left after offset avoids the sum offset + n, which could
        // wrap; a read past the end fails without touching the descriptor.
        return offset <= size_ && n <= size_ - offset && ReadAt(fd_, out, n, offset);
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

// A generator record as the file holds it, kept while zones are cleaned.
struct RawGen {
    std::uint16_t id;
    // Kept as stored; addZone reinterprets it as signed.
    std::uint16_t amount;
};

// What a zone holds once the loading rules are applied.
struct RawZone {
    // Key and velocity limits from the zone's range generators, left at Range's defaults when
    // those are absent.
    Range range;
    std::vector<RawGen> gens;            // neither ranges nor the instrument (sample) generator
    int link = -1;                       // the instrument (sample) generator's value, -1 for none
    // Points into pdta_; addMods decodes and checks these records later.
    const std::uint8_t* mods = nullptr;  // its modulator records
    std::size_t modCount = 0;
};

class Parser {
public:
    Parser(Bank& bank, std::vector<std::uint8_t> pdta) : bank_(bank), pdta_(std::move(pdta)) {}

    // smplWords is the smpl chunk's length in 16-bit words and bounds every sample. Any structural
    // fault returns false, possibly with the bank half filled; Bank::Read then discards it.
    bool parse(std::uint64_t smplWords)
    {
        Records phdr, pbag, pmod, pgen, ihdr, ibag, imod, igen, shdr;
        // The sub-chunks must come in exactly this order, each one parsed from where the previous
        // one ended.
        if (!sub("phdr", kPhdr, phdr) || !sub("pbag", kBag, pbag) || !sub("pmod", kMod, pmod) ||
            !sub("pgen", kGen, pgen) || !sub("inst", kIhdr, ihdr) || !sub("ibag", kBag, ibag) ||
            !sub("imod", kMod, imod) || !sub("igen", kGen, igen) || !sub("shdr", kShdr, shdr))
            return false;
        // Headers and bags need at least the terminal record, which closes the last real entry;
        // the modulator and generator lists may be empty.
        if (phdr.count == 0 || pbag.count == 0 || ihdr.count == 0 || ibag.count == 0 || shdr.count == 0)
            return false;
        // Samples come first so that instrument zones can be checked against them.
        readSamples(shdr, smplWords);

        std::vector<std::size_t> presetZones, instZones;
        // 24 and 20 are the byte offsets of the bag index inside phdr and inst records.
        if (!zoneCounts(phdr, kPhdr, 24, presetZones) || !zoneCounts(ihdr, kIhdr, 20, instZones))
            return false;
        std::vector<RawZone> pz, iz;
        // Afterwards presetZones and instZones count only the kept zones, matching pz and iz.
        if (!readZones(pbag, pmod, pgen, presetZones, pz, true) || !readZones(ibag, imod, igen, instZones, iz, false))
            return false;

        // Instruments, their zones resolved to samples.
        std::vector<bool> instOk(instZones.size(), true);
        bank_.instruments.resize(instZones.size());
        // z runs on across instruments because iz holds all their zones back to back.
        for (std::size_t i = 0, z = 0; i < instZones.size(); ++i) {
            Layer& layer = bank_.instruments[i];
            const std::size_t end = z + instZones[i];
            bool first = true;
            for (; z < end; ++z) {
                RawZone& zone = iz[z];
                // A link past the sample list marks the instrument unplayable. A link to an
                // unusable sample only clears the link, and the zone stays. If this happens to the
                // first zone, addLayerZone then takes it as the global zone.
                if (zone.link >= static_cast<int>(bank_.samples.size())) {
                    instOk[i] = false;  // a sample that is not there: the instrument cannot be played
                    zone.link = -1;
                } else if (zone.link >= 0 && !bank_.samples[zone.link].usable)
                    zone.link = -1;
                addLayerZone(layer, zone, first);
                first = false;
            }
        }

        // Presets, each zone after the first naming an instrument.
        bank_.presets.resize(presetZones.size());
        // presetZones has one entry per real preset, so the terminal phdr record is never read as
        // a preset.
        for (std::size_t p = 0, z = 0; p < presetZones.size(); ++p) {
            PresetHeader& preset = bank_.presets[p];
            const std::uint8_t* rec = phdr.data + p * kPhdr;
            // Names take up to 20 bytes and need not be NUL-terminated, hence strnlen.
            preset.name.assign(reinterpret_cast<const char*>(rec), strnlen(reinterpret_cast<const char*>(rec), 20));
            preset.program = U16(rec + 20);
            preset.bank = U16(rec + 22);
            // An unnamed preset gets a name from its numbers; for example, bank 0 and program 5
            // give Bank0,Pre5.
            if (preset.name.empty())
                preset.name = "Bank" + std::to_string(preset.bank) + ",Pre" + std::to_string(preset.program);
            const std::size_t end = z + presetZones[p];
            bool first = true;
            for (; z < end; ++z) {
                const RawZone& zone = pz[z];
                if (zone.link >= static_cast<int>(instOk.size()) || (zone.link >= 0 && !instOk[zone.link]))
                    return false;  // FluidSynth refuses the whole file then
                addLayerZone(preset, zone, first);
                first = false;
            }
        }
        // stable_sort keeps the file's order among presets that share bank and program. Zones link
        // to instruments, not presets, so reordering presets breaks no link.
        std::stable_sort(bank_.presets.begin(), bank_.presets.end(), [](const PresetHeader& a, const PresetHeader& b) {
            return std::pair(a.bank, a.program) < std::pair(b.bank, b.program);
        });
        return true;
    }

private:
    // Reads the next sub-chunk header at pos_. The id must match, and the size must be whole
    // records and fit in what remains; the subtraction cannot wrap.
    bool sub(const char (&id)[5], std::size_t recordSize, Records& out)
    {
        if (pos_ + 8 > pdta_.size() || U32(&pdta_[pos_]) != Fourcc(id))
            return false;
        const std::size_t size = U32(&pdta_[pos_ + 4]);
        pos_ += 8;
        if (size % recordSize != 0 || size > pdta_.size() - pos_)
            return false;
        // count includes the terminal record; for example, a 380-byte phdr gives 10 records, that
        // is 9 presets.
        out = {pdta_.data() + pos_, size / recordSize, size};
        pos_ += size;
        return true;
    }

    // Zones of each header from the bag indices (monotonic, the terminal record's
    // included): their count per header, the bags being taken in order from the first.
    static bool zoneCounts(const Records& hdr, std::size_t recordSize, std::size_t bagField,
                           std::vector<std::size_t>& counts)
    {
        // parse has already checked that hdr.count is at least 1, so n never wraps.
        const std::size_t n = hdr.count - 1;
        counts.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t bag = U16(hdr.data + i * recordSize + bagField);
            const std::uint16_t next = U16(hdr.data + (i + 1) * recordSize + bagField);
            if (next < bag)
                return false;
            // For example, bag indices 0, 3, 3, 7 give counts 3, 0 and 4.
            counts[i] = next - bag;
        }
        return true;
    }

    // Reads the zones of each owner (counts: zones per owner, then those kept).
    bool readZones(const Records& bag, const Records& mod, const Records& gen, std::vector<std::size_t>& counts,
                   std::vector<RawZone>& zones, bool preset)
    {
        // Together with the terminal bag, the zones of all owners must match the bag count
        // exactly.
        std::size_t total = 0;
        for (std::size_t c : counts)
            total += c;
        if (bag.count != total + 1)
            return false;
        // Generators and modulators per zone from the bag's indices, taken in order.
        std::vector<std::size_t> genCount(total), modCount(total);
        for (std::size_t z = 0; z < total; ++z) {
            const std::uint8_t* b = bag.data + z * kBag;
            // Each zone's lists end where the next bag's lists begin, which is why the terminal
            // bag (record total + 1) must exist.
            const std::uint16_t g0 = U16(b), m0 = U16(b + 2), g1 = U16(b + kBag), m1 = U16(b + kBag + 2);
            if (g1 < g0 || m1 < m0)
                return false;
            genCount[z] = g1 - g0;
            modCount[z] = m1 - m0;
        }
        std::size_t gens = 0, mods = 0;
        for (std::size_t z = 0; z < total; ++z) {
            gens += genCount[z];
            mods += modCount[z];
        }
        // The terminal record may be missing, never anything more.
        if (gen.count < gens || gen.count > gens + 1 || mod.count < mods || mod.count > mods + 1)
            return false;

        zones.clear();
        zones.reserve(total);
        // g and m walk the generator and modulator records in step with z. They advance by the
        // full counts even when a zone is dropped or its generator scan stops early.
        std::size_t g = 0, m = 0;
        std::size_t z = 0;
        for (std::size_t owner = 0; owner < counts.size(); ++owner) {
            const std::size_t firstZone = zones.size();
            const std::size_t inFile = counts[owner];
            for (std::size_t k = 0; k < inFile; ++k, ++z) {
                RawZone zone;
                // level enforces the generator order. A key range counts only first (0), and a
                // velocity range only before any other generator (≤1). Other generators set 2, and
                // the instrument or sample generator sets 3. Ranges out of order are ignored, and
                // the loop condition skips everything after the link.
                int level = 0;
                std::size_t i = 0;
                for (; i < genCount[z] && level < 3; ++i) {
                    const std::uint8_t* r = gen.data + (g + i) * kGen;
                    const std::uint16_t id = U16(r);
                    if (id == GEN_KEYRANGE) {
                        if (level == 0) {
                            level = 1;
                            zone.range.keyLo = r[2];
                            zone.range.keyHi = r[3];
                        }
                    } else if (id == GEN_VELRANGE) {
                        if (level <= 1) {
                            level = 2;
                            zone.range.velLo = r[2];
                            zone.range.velHi = r[3];
                        }
                    } else if (id == (preset ? GEN_INSTRUMENT : GEN_SAMPLEID)) {
                        level = 3;
                        zone.link = U16(r + 2);
                    } else {
                        // Setting level even for an invalid id still makes any later range
                        // generator ignored.
                        level = 2;
                        if (!ValidGen(id, preset))
                            continue;
                        auto same = std::find_if(zone.gens.begin(), zone.gens.end(),
                                                 [&](const RawGen& x) { return x.id == id; });
                        // A repeated generator keeps its first position but takes the later
                        // amount.
                        if (same != zone.gens.end())
                            same->amount = U16(r + 2);
                        else
                            zone.gens.push_back({id, U16(r + 2)});
                    }
                }
                g += genCount[z];
                zone.mods = mod.data + m * kMod;
                zone.modCount = modCount[z];
                m += modCount[z];
                // A zone without instrument (sample) stays only as the first one, the global zone.
                if (level < 3 && zones.size() != firstZone)
                    continue;
                zones.push_back(std::move(zone));
            }
            counts[owner] = zones.size() - firstZone;
        }
        return true;
    }

    void readSamples(const Records& shdr, std::uint64_t smplWords)
    {
        // The terminal sample header is not read as a sample.
        const std::size_t n = shdr.count - 1;
        bank_.samples.resize(n);
        // Only type bits among mono, right, left and linked leave a sample usable; the ROM or Ogg
        // bit, or any other bit, makes it unusable.
        constexpr unsigned kMono = 1, kRight = 2, kLeft = 4, kLinked = 8, kOgg = 0x10, kRom = 0x8000;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* r = shdr.data + i * kShdr;
            SampleHeader& s = bank_.samples[i];
            const std::uint32_t start = U32(r + 20), end = U32(r + 24);
            std::uint32_t loopStart = U32(r + 28), loopEnd = U32(r + 32);
            // Record offsets: start at 20, end at 24, loop start and loop end at 28 and 32, rate
            // at 36, root key at 40, fine tune at 41, type at 44; the 16-bit field at 42 is not
            // read.
            s.rate = U32(r + 36);
            s.rootKey = r[40];
            s.fineTune = static_cast<std::int8_t>(r[41]);
            const unsigned type = U16(r + 44);
            s.start = start;
            s.end = end > 0 ? end - 1 : 0;  // the last sample word
            // Compressed samples (SoundFont 3) are not read by this loader.
            s.usable = !(type & (kRom | kOgg)) && !(type & ~(kMono | kRight | kLeft | kLinked | kOgg | kRom)) &&
                s.end < smplWords && s.start < s.end;
            // A sample needs at least two words: a start of 100 with an end of 101 gives s.end
            // 100, which fails start < end.
            if (!s.usable)
                continue;
            // Loops made usable as FluidSynth makes them, within the smpl chunk.
            if (loopStart > loopEnd)
                std::swap(loopStart, loopEnd);
            // Loop points before the sample's start or past the smpl chunk fall back to the
            // sample's bounds; for example, with start 100 and end 200, a loop from 0 to 0 becomes
            // 100 to 200.
            if (loopStart < s.start || loopStart > smplWords)
                loopStart = s.start;
            if (loopEnd < s.start || loopEnd > smplWords)
                loopEnd = s.end + 1;
            s.loopStart = loopStart;
            s.loopEnd = loopEnd;
            // bufferEnd reaches the sample's end or the loop's end, whichever is further; the loop
            // end may lie past the sample but never past the smpl chunk.
            s.bufferEnd = std::max<std::uint32_t>(s.end + 1, loopEnd);
        }
    }

    // The first zone without instrument (sample) is the global one; the others follow
    // one another.
    void addLayerZone(Layer& layer, const RawZone& zone, bool first)
    {
        // The global zone is stored in bank_.zones but stays outside the layer's zone range.
        if (first && zone.link < 0) {
            layer.global = static_cast<int>(addZone(zone));
            return;
        }
        // While the range is empty, it is moved to the current end of bank_.zones, so a global
        // zone added just before stays out of it.
        if (layer.zoneBegin == layer.zoneEnd)
            layer.zoneBegin = layer.zoneEnd = static_cast<std::uint32_t>(bank_.zones.size());
        addZone(zone);
        layer.zoneEnd = static_cast<std::uint32_t>(bank_.zones.size());
    }

    std::size_t addZone(const RawZone& raw)
    {
        Zone zone;
        zone.range = raw.range;
        zone.link = raw.link;
        zone.genBegin = static_cast<std::uint32_t>(bank_.gens.size());
        for (const RawGen& gen : raw.gens) {
            // Amounts are signed 16-bit; attenuation is scaled, so a stored 100 becomes 40. Range
            // generators never reach this loop.
            const auto amount = static_cast<std::int16_t>(gen.amount);
            const float value = gen.id == GEN_ATTENUATION
                ? static_cast<float>(static_cast<double>(amount) * double{kAttenuationScale})
                : static_cast<float>(amount);
            bank_.gens.push_back({gen.id, value});
        }
        zone.genEnd = static_cast<std::uint32_t>(bank_.gens.size());
        zone.modBegin = static_cast<std::uint32_t>(bank_.mods.size());
        // addMods appends in order, so modBegin to modEnd covers exactly this zone's kept
        // modulators.
        addMods(raw);
        zone.modEnd = static_cast<std::uint32_t>(bank_.mods.size());
        bank_.zones.push_back(zone);
        return bank_.zones.size() - 1;
    }

    // A modulator source as FluidSynth reads it: false for an unknown curve.
    static bool Source(std::uint16_t sf, int& src, int& flags)
    {
        // Bits 0–6 give the index, bit 7 the CC flag, bit 8 the direction, bit 9 the polarity and
        // bits 10–15 the curve type.
        src = sf & 127;
        flags = (sf & 0x80 ? FLUID_MOD_CC : FLUID_MOD_GC) | (sf & 0x100 ? FLUID_MOD_NEGATIVE : FLUID_MOD_POSITIVE) |
            (sf & 0x200 ? FLUID_MOD_BIPOLAR : FLUID_MOD_UNIPOLAR);
        static constexpr int kCurves[] = {FLUID_MOD_LINEAR, FLUID_MOD_CONCAVE, FLUID_MOD_CONVEX, FLUID_MOD_SWITCH};
        const unsigned curve = (sf >> 10) & 63;
        // For an unknown curve the caller zeroes the amount instead of dropping the modulator.
        if (curve > 3)
            return false;
        flags |= kCurves[curve];
        return true;
    }

    static bool ValidSource(int src, int flags)
    {
        // CC sources 0, 6, 32, 38, 98–101 and 120 and above are rejected.
        if (flags & FLUID_MOD_CC)
            return src != 0 && src != 6 && src != 32 && src != 38 && (src < 98 || src > 101) && src < 120;
        return src == FLUID_MOD_NONE || src == FLUID_MOD_VELOCITY || src == FLUID_MOD_KEY ||
            src == FLUID_MOD_KEYPRESSURE || src == FLUID_MOD_CHANNELPRESSURE || src == FLUID_MOD_PITCHWHEEL ||
            src == FLUID_MOD_PITCHWHEELSENS;
    }

    void addMods(const RawZone& raw)
    {
        std::vector<ModPtr> list;
        for (std::size_t i = 0; i < raw.modCount; ++i) {
            const std::uint8_t* r = raw.mods + i * kMod;
            double amount = static_cast<std::int16_t>(U16(r + 4));
            int src1 = 0, flags1 = 0, src2 = 0, flags2 = 0;
            if (!Source(U16(r), src1, flags1))
                amount = 0;
            if (!Source(U16(r + 6), src2, flags2))
                amount = 0;
            // A second source of none is made unipolar before the identity test below.
            if (!(flags2 & FLUID_MOD_CC) && src2 == FLUID_MOD_NONE)
                flags2 &= ~FLUID_MOD_BIPOLAR;
            if (U16(r + 8) != 0)  // only the linear transform is defined
                amount = 0;
            // For example, a stored 0x0105 becomes 5.
            const unsigned dest = U16(r + 2) & 0xFF;  // FluidSynth keeps the low byte
            // Invalid sources and a source 1 of none make the modulator useless; a
            // destination past the generators would be out of the voice's table.
            if (!ValidSource(src1, flags1) || !ValidSource(src2, flags2) ||
                (!(flags1 & FLUID_MOD_CC) && src1 == FLUID_MOD_NONE) || dest >= GEN_LAST)
                continue;
            // A failed allocation skips this modulator without failing the load.
            ModPtr mod(new_fluid_mod());
            if (!mod)
                continue;
            fluid_mod_set_source1(mod.get(), src1, flags1);
            fluid_mod_set_source2(mod.get(), src2, flags2);
            fluid_mod_set_dest(mod.get(), static_cast<int>(dest));
            fluid_mod_set_amount(mod.get(), amount);
            list.push_back(std::move(mod));
        }
        // Of identical modulators the last one stays; at most a voice's table of them.
        std::size_t kept = 0;
        // A modulator is kept only if no later one is identical, and at most kMaxMods are kept, in
        // order. For example, A, B, A keeps B and then A.
        for (std::size_t i = 0; i < list.size() && kept < kMaxMods; ++i) {
            const bool repeated =
                std::any_of(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, list.end(),
                            [&](const ModPtr& m) { return fluid_mod_test_identity(list[i].get(), m.get()); });
            if (repeated)
                continue;
            bank_.mods.push_back(std::move(list[i]));
            ++kept;
        }
    }

    Bank& bank_;
    std::vector<std::uint8_t> pdta_;
    // Read position in pdta_; sub advances it in sub-chunk order.
    std::size_t pos_ = 0;
};

struct Chunk {
    std::uint32_t id = 0;
    // The size from the header, not counting the 8 header bytes.
    std::uint64_t size = 0;
    std::uint64_t data = 0;  // offset of its data
};

// Reads the 8-byte header at `at`. It fails unless both the header and the declared data fit
// before end.
bool ReadChunk(const File& f, std::uint64_t at, std::uint64_t end, Chunk& c)
{
    std::uint8_t h[8];
    if (at + 8 > end || !f.read(at, h, 8))
        return false;
    c = {U32(h), U32(h + 4), at + 8};
    return c.size <= end - c.data;
}

// A LIST chunk of the given type at `at`; its content follows the type.
bool ReadList(const File& f, std::uint64_t at, std::uint64_t end, const char (&type)[5], Chunk& c)
{
    std::uint8_t t[4];
    if (!ReadChunk(f, at, end, c) || c.id != Fourcc("LIST") || c.size < 4 || !f.read(c.data, t, 4) ||
        U32(t) != Fourcc(type))
        return false;
    // After this, the chunk describes only the list's content after its type.
    c.data += 4;
    c.size -= 4;
    return true;
}

}  // namespace

// Returns null for anything that is not a well-formed SoundFont 2 bank. The RIFF size must equal
// the file size minus 8, so trailing bytes or truncation reject the file.
std::unique_ptr<Bank> Bank::Read(int fd)
{
    const File f(fd);
    std::uint8_t head[12];
    if (f.size() < 12 || !f.read(0, head, 12) || U32(head) != Fourcc("RIFF") || U32(head + 8) != Fourcc("sfbk") ||
        U32(head + 4) != f.size() - 8)
        return nullptr;
    const std::uint64_t end = f.size();

    // INFO: the version (2.x; compressed 3.x banks are not read here).
    Chunk info, sdta, pdta;
    if (!ReadList(f, 12, end, "INFO", info))
        return nullptr;
    int major = 0, minor = 0;
    // Walks the INFO sub-chunks, each up to its padded end; a 5-byte chunk advances 14 bytes. A
    // missing ifil leaves major at 0 and rejects the bank.
    for (std::uint64_t at = info.data; at + 8 <= info.data + info.size;) {
        Chunk c;
        if (!ReadChunk(f, at, info.data + info.size, c))
            return nullptr;
        if (c.id == Fourcc("ifil")) {
            std::uint8_t v[4];
            if (c.size != 4 || !f.read(c.data, v, 4))
                return nullptr;
            major = U16(v);
            minor = U16(v + 2);
        }
        at = c.data + c.size + (c.size & 1);
    }
    if (major != 2)
        return nullptr;

    auto bank = std::make_unique<Bank>();
    // sdta: the smpl chunk's place (its words are read per sample), and sm24's if valid.
    if (!ReadList(f, info.data + info.size, end, "sdta", sdta))
        return nullptr;
    std::uint64_t smplBytes = 0;
    // An empty sdta leaves smplBytes at 0, which makes every sample unusable.
    if (sdta.size > 0) {
        Chunk smpl;
        if (!ReadChunk(f, sdta.data, sdta.data + sdta.size, smpl) || smpl.id != Fourcc("smpl"))
            return nullptr;
        bank->smplOffset = smpl.data;
        smplBytes = smpl.size;
        Chunk sm24;
        // sm24 must hold one byte per sample word, rounded up to even: a 1000-byte smpl needs 500
        // bytes, and a 1002-byte smpl needs 502.
        const std::uint64_t half = smplBytes / 2 + (smplBytes / 2) % 2;
        // sm24 is looked for only at minor version 4 or later, and only directly after smpl.
        if (minor >= 4 && smpl.data + smpl.size + 8 < sdta.data + sdta.size &&
            ReadChunk(f, smpl.data + smpl.size, sdta.data + sdta.size, sm24) && sm24.id == Fourcc("sm24") &&
            sm24.size == half)
            bank->sm24Offset = sm24.data;
    }
    if (smplBytes % 2 != 0)
        smplBytes = 0;  // no sample can be valid then

    // pdta, read whole.
    if (!ReadList(f, sdta.data + sdta.size, end, "pdta", pdta) || pdta.size > (std::uint64_t{1} << 30))
        return nullptr;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(pdta.size));
    if (!f.read(pdta.data, data.data(), data.size()))
        return nullptr;
    Parser parser(*bank, std::move(data));
    // smplBytes / 2 is the word count that bounds every sample.
    if (!parser.parse(smplBytes / 2))
        return nullptr;
    return bank;
}

}  // namespace audiolib::sf2
