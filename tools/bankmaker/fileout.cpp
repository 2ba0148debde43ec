/*
 * Writes the new content to a sibling named path plus ".partial" and renames it over path,
 * deleting that sibling on each failure before throwing.
 */
#include "fileout.h"

#include "sf2.h"

#include <fstream>
#include <system_error>

namespace bankmaker {

void ReplaceFile(const std::filesystem::path& path, const std::function<void(std::ostream&)>& write)
{
    std::filesystem::path temp = path;
    temp += ".partial";
    auto discard = [&] {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    };
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw BankError(path, "cannot create " + temp.string());
        try {
            write(out);
            out.flush();
        } catch (...) {
            // Closing first means the removal acts on a file no longer held open; the caught
            // exception then propagates unchanged.
            out.close();
            discard();
            throw;
        }
        out.close();
        // close() sets failbit when flushing the last buffered bytes fails, so late write errors
        // surface here.
        if (!out) {
            discard();
            throw BankError(path, "write failed");
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        discard();
        throw BankError(path, "cannot replace the file: " + ec.message());
    }
}

}  // namespace bankmaker
