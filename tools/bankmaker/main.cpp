// bankmaker: the project's SoundFont tool.
//   bankmaker list FILE                         prints the presets of a SoundFont
//   bankmaker make RECIPE OUTPUT [SOURCE_DIR]   writes the bank a recipe describes
//   bankmaker remap PAIRS OUTPUT                writes a remap file from a pair list

#include "recipe.h"
#include "remapfile.h"
#include "sf2.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int List(const std::filesystem::path& file)
{
    const auto font = bankmaker::ReadSoundFont(file);
    for (const auto& p : font.presets)
        std::printf("%3u:%3u  %s\n", unsigned(p.bank), unsigned(p.program), p.name.c_str());
    std::printf("%zu presets, %zu instruments, %zu samples\n", font.presets.size(), font.instruments.size(),
                font.samples.size());
    return 0;
}

int Usage()
{
    std::cerr << "usage: bankmaker list FILE\n"
                 "       bankmaker make RECIPE OUTPUT [SOURCE_DIR]\n"
                 "       bankmaker remap PAIRS OUTPUT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    try {
        if (command == "list" && argc == 3)
            return List(argv[2]);
        if (command == "make" && (argc == 4 || argc == 5)) {
            const auto font = bankmaker::BuildFromRecipe(argv[2], argc == 5 ? argv[4] : ".");
            bankmaker::WriteSoundFont(argv[3], font);
            return 0;
        }
        if (command == "remap" && argc == 4) {
            bankmaker::WriteRemapFile(argv[2], argv[3]);
            return 0;
        }
        return Usage();
    } catch (const std::exception& e) {
        std::cerr << "bankmaker: " << e.what() << "\n";
        return 1;
    }
}
