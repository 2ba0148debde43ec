/*
 * Gives each TempFile a path in the system temp folder that is unique per process id and per
 * construction, and deletes that path and any ".partial" sibling on destruction, ignoring errors.
 */
#include "bankfiles.h"

#include <atomic>
#include <fstream>
#include <system_error>
#include <unistd.h>

TempFile::TempFile(const std::string& stem)
{
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
        ("vorlane-" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

TempFile::~TempFile()
{
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(std::filesystem::path(path_) += ".partial", ignored);
}

void WriteText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
