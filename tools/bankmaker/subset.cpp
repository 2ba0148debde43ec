/*
 * Picks are sorted by (bank, program) and duplicate targets refused, then the font is filled in
 * three passes that each feed the next. First the presets are copied with their instrument
 * references renumbered. Then those instruments are copied in first-use order with their sample
 * references renumbered. Last the samples are copied with stereo links remapped. IndexMap holds
 * the renumbering, and instOrder and sampleOrder record which source object lands at each new
 * index. The output keeps 24-bit data only when every source that is used has it.
 */
#include "subset.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace bankmaker {
namespace {

// Renumbers objects of the sources into the output on first use.
class IndexMap {
public:
    // Returns the new index and whether it was just assigned.
    std::pair<uint16_t, bool> Use(size_t source, size_t index, size_t& counter)
    {
        // try_emplace inserts only when the (source, index) pair is absent, so the counter's
        // current value becomes the new index and is advanced only for a first use.
        auto [it, fresh] = map_.try_emplace({source, index}, uint16_t(counter));
        if (fresh)
            ++counter;
        return {it->second, fresh};
    }
    // Looks up an index without assigning one, so a stereo partner that no chosen instrument uses
    // is not pulled into the output.
    const uint16_t* Find(size_t source, size_t index) const
    {
        auto it = map_.find({source, index});
        return it == map_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::pair<size_t, size_t>, uint16_t> map_;
};

}  // namespace

SoundFont ExtractPresets(const std::vector<const SoundFont*>& sources, const std::vector<PresetPick>& picks,
                         const std::filesystem::path& target)
{
    std::vector<PresetPick> order = picks;
    std::stable_sort(order.begin(), order.end(), [](const PresetPick& a, const PresetPick& b) {
        return std::tie(a.bank, a.program) < std::tie(b.bank, b.program);
    });
    // After the sort equal (bank, program) targets sit next to each other, so comparing each pick
    // with its predecessor finds every duplicate.
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i].bank == order[i - 1].bank && order[i].program == order[i - 1].program)
            throw BankError(target,
                            "two presets chosen for bank " + std::to_string(order[i].bank) + " program " +
                                std::to_string(order[i].program));

    SoundFont out;
    // With no picks the output is not 24-bit; otherwise this starts true and each chosen source's
    // flag is ANDed in below.
    out.has24Bit = !order.empty();
    IndexMap instMap, sampleMap;
    size_t instCount = 0, sampleCount = 0;
    // (source, instrument) in order of first use; samples likewise.
    std::vector<std::pair<size_t, size_t>> instOrder, sampleOrder;

    for (const auto& pick : order) {
        if (pick.source >= sources.size() || pick.preset >= sources[pick.source]->presets.size())
            throw BankError(target, "chosen preset does not exist in its source");
        const SoundFont& src = *sources[pick.source];
        out.has24Bit = out.has24Bit && src.has24Bit;
        Preset p = src.presets[pick.preset];
        p.bank = pick.bank;
        p.program = pick.program;
        for (auto& zone : p.zones)
            for (auto& g : zone.gens)
                if (g.oper == kGenInstrument) {
                    // Example: if two presets both use instrument 5 of source 0, the first use
                    // gets index 0 and a single instOrder entry, and the second reuses index 0.
                    auto [index, fresh] = instMap.Use(pick.source, g.amount, instCount);
                    if (fresh)
                        instOrder.push_back({pick.source, g.amount});
                    g.amount = index;
                }
        out.presets.push_back(std::move(p));
    }

    // Visiting instOrder in order puts each instrument at exactly the index handed out for it
    // above.
    for (const auto& [source, index] : instOrder) {
        Instrument in = sources[source]->instruments[index];
        for (auto& zone : in.zones)
            for (auto& g : zone.gens)
                if (g.oper == kGenSampleId) {
                    auto [newIndex, fresh] = sampleMap.Use(source, g.amount, sampleCount);
                    if (fresh)
                        sampleOrder.push_back({source, g.amount});
                    g.amount = newIndex;
                }
        out.instruments.push_back(std::move(in));
    }

    for (const auto& [source, index] : sampleOrder) {
        Sample s = sources[source]->samples[index];
        // The 24-bit bytes are dropped when any used source lacks them, because the output then
        // has no sm24 data.
        if (!out.has24Bit)
            s.data24.clear();
        // The ROM bit is masked off, so only linked (non-mono) types have a partner to remap.
        if ((s.sampleType & ~kSampleRom) != kSampleMono) {
            // The link survives only if the partner was mapped through some instrument zone;
            // otherwise the sample becomes mono with link 0.
            if (const uint16_t* partner = sampleMap.Find(source, s.sampleLink)) {
                s.sampleLink = *partner;
            } else {
                s.sampleType = kSampleMono;
                s.sampleLink = 0;
            }
        }
        out.samples.push_back(std::move(s));
    }
    return out;
}

}  // namespace bankmaker
