#include "clientnames.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "internal.h"

using audiolib::detail::Fail;
using audiolib::detail::NeverDestroyed;
using audiolib::detail::Succeed;

namespace {

// JACK and the ALSA sequencer both keep client names of at most 63 bytes.
constexpr std::size_t kMaxNameBytes = 63;
constexpr DWORD kFirstOption = BASS_CONFIG_NAME_OUTPUT;
constexpr const char* kDefaults[] = {"audiolib", "audiolib MIDI In", "audiolib query"};
constexpr std::size_t kNameCount = std::size(kDefaults);

// Fixed storage, so that BASS_GetConfigPtr's pointer stays valid for good.
struct Names {
    Names()
    {
        for (std::size_t i = 0; i < kNameCount; ++i)
            std::strcpy(values[i].data(), kDefaults[i]);
    }
    std::mutex mutex;
    std::array<std::array<char, kMaxNameBytes + 1>, kNameCount> values{};
};

// Clients may be opened and closed by static destructors at exit: never destroyed.
Names& TheNames()
{
    static NeverDestroyed<Names> names;
    return names.get();
}

// The option's place in Names::values, or -1 when it is not a name option.
int NameIndex(DWORD option)
{
    return option >= kFirstOption && option < kFirstOption + kNameCount ? int(option - kFirstOption) : -1;
}

}  // namespace

namespace audiolib::detail {

std::string ClientName(DWORD option)
{
    const int index = NameIndex(option);
    if (index < 0)
        return {};
    Names& names = TheNames();
    std::lock_guard lock(names.mutex);
    return names.values[index].data();
}

}  // namespace audiolib::detail

BOOL BASS_SetConfigPtr(DWORD option, const void* value)
{
    const int index = NameIndex(option);
    if (index < 0)
        return Fail(BASS_ERROR_ILLTYPE, FALSE);
    const char* name = value ? static_cast<const char*>(value) : kDefaults[index];
    const std::size_t length = strnlen(name, kMaxNameBytes + 1);
    if (length == 0 || length > kMaxNameBytes)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    Names& names = TheNames();
    std::lock_guard lock(names.mutex);
    std::memcpy(names.values[index].data(), name, length + 1);
    return Succeed(TRUE);
}

const void* BASS_GetConfigPtr(DWORD option)
{
    const int index = NameIndex(option);
    if (index < 0)
        return Fail(BASS_ERROR_ILLTYPE, nullptr);
    return Succeed(static_cast<const void*>(TheNames().values[index].data()));
}
