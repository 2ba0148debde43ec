// The library's global state and its handle tables (library.h).

#include "library.h"

#include <algorithm>

#include "internal.h"

namespace audiolib::detail {

Library& Lib()
{
    static NeverDestroyed<Library> lib;
    return lib.get();
}

void ForEachStream(const std::function<void(Stream&)>& fn)
{
    // Room made before the lock, which the mixer takes for every block it renders.
    std::vector<std::shared_ptr<Stream>> all;
    all.reserve(64);
    {
        std::lock_guard lock(Lib().mutex);
        for (const auto& [h, s] : Lib().streams)
            all.push_back(s);
    }
    for (const auto& s : all)
        fn(*s);
}

void CollectRetired()
{
    if (OnMixerThread())
        return;
    std::vector<std::shared_ptr<Stream>> dead;
    {
        std::lock_guard lock(Lib().mutex);
        auto& retired = Lib().retired;
        for (auto& s : retired) {
            if (s.use_count() == 1)
                dead.push_back(std::move(s));
        }
        retired.erase(std::remove(retired.begin(), retired.end(), nullptr), retired.end());
    }
}

}  // namespace audiolib::detail
