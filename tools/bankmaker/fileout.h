#pragma once

#include <filesystem>
#include <functional>
#include <ostream>

namespace bankmaker {

// Writes a file through a temporary sibling that is renamed over `path` only when `write`
// returned and every byte reached the disk, so readers never see a partial file. Throws
// BankError naming `path` on failure (and rethrows what `write` throws), removing the
// temporary file in every failing case.
void ReplaceFile(const std::filesystem::path& path, const std::function<void(std::ostream&)>& write);

}  // namespace bankmaker
