#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes out of scope.

#include <filesystem>
#include <string>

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
