#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes out of scope.

#include <filesystem>
#include <string>
#include <vector>

class TempFolder {
public:
    // prefix: start of the folder's name, to tell tests' folders apart.
    explicit TempFolder(const std::string& prefix = "vorlane-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name, as a string.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The names in folder, sorted: to see that an operation leaves no file of its own behind.
std::vector<std::string> FolderNames(const std::filesystem::path& folder);
