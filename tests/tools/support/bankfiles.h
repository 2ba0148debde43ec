#pragma once
// Files for the bank tool tests: unique temporary paths that are removed again.

#include <filesystem>
#include <string>

class TempFile {
public:
    explicit TempFile(const std::string& stem);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `text` to `path` (for recipes and pair lists).
void WriteText(const std::filesystem::path& path, const std::string& text);
