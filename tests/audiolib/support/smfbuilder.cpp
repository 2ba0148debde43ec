/*
 * Assembles Standard MIDI File images. Track methods append delta-time and event pairs to their
 * byte vector and return the track for chaining. Chunk wraps any body in a four-byte id and a
 * big-endian length that may differ from it. MakeSmf joins an MThd header with one MTrk chunk per
 * track.
 */
#include "support/smfbuilder.h"

namespace testsmf {

namespace {
void PutBE32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}
}  // namespace

void PutVarLen(Bytes& out, std::uint32_t value)
{
    // Five 7-bit groups cover 32 bits.
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    // Writes the most significant group first, with the high bit set on every group but the last.
    // For example, 200 becomes 0x81 0x48, and 0 becomes the single byte 0x00.
    while (n-- > 0)
        out.push_back(std::uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
}

Track& Track::raw(std::uint32_t delta, std::initializer_list<std::uint8_t> b)
{
    PutVarLen(bytes, delta);
    // The bytes go in unchecked, so running status or broken events can be written.
    bytes.insert(bytes.end(), b);
    return *this;
}

Track& Track::meta(std::uint32_t delta, std::uint8_t type, const Bytes& body)
{
    PutVarLen(bytes, delta);
    bytes.push_back(0xFF);
    bytes.push_back(type);
    PutVarLen(bytes, std::uint32_t(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
}

Track& Track::text(std::uint32_t delta, std::uint8_t type, const std::string& t)
{
    return meta(delta, type, Bytes(t.begin(), t.end()));
}

Track& Track::tempo(std::uint32_t delta, std::uint32_t us)
{
    // Only the low three bytes are kept. For example, 500000 is written as 07 A1 20.
    return meta(delta, 0x51, {std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)});
}

Track& Track::timeSig(std::uint32_t delta, int num, int denPower, int clocks, int thirtySeconds)
{
    // denPower is a power of two: 2 means a quarter-note denominator.
    return meta(delta, 0x58, {std::uint8_t(num), std::uint8_t(denPower), std::uint8_t(clocks),
                              std::uint8_t(thirtySeconds)});
}

Track& Track::sysex(std::uint32_t delta, std::uint8_t form, const Bytes& body)
{
    PutVarLen(bytes, delta);
    // form is written as the status byte as given (for example F0 or F7), followed by the body's
    // variable-length size.
    bytes.push_back(form);
    PutVarLen(bytes, std::uint32_t(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
}

Track& Track::end(std::uint32_t delta)
{
    return meta(delta, 0x2F, {});
}

Bytes Chunk(const char* id, const Bytes& body, std::uint32_t declaredLength)
{
    // Copies exactly four characters of id with no terminator, so id needs at least four.
    Bytes out(id, id + 4);
    PutBE32(out, declaredLength);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Header(int format, int tracks, std::uint16_t division)
{
    // Three 16-bit big-endian fields, with the length declared as 6.
    return Chunk("MThd", {std::uint8_t(format >> 8), std::uint8_t(format), std::uint8_t(tracks >> 8),
                          std::uint8_t(tracks), std::uint8_t(division >> 8), std::uint8_t(division)},
                 6);
}

Bytes MakeSmf(int format, std::uint16_t division, const std::vector<Track>& tracks, int declaredTracks)
{
    Bytes out = Header(format, declaredTracks < 0 ? int(tracks.size()) : declaredTracks, division);
    for (const Track& t : tracks) {
        // Track chunks always declare their true length; a false one needs Chunk directly.
        Bytes chunk = Chunk("MTrk", t.bytes, std::uint32_t(t.bytes.size()));
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

}  // namespace testsmf
