/*
 * Turns a recipe file into a SoundFont. RecipeBuilder reads the recipe line by line, loads each
 * `source` font as soon as its line is read, and records every `take` as a PresetPick with its
 * target bank and program. Only after the whole recipe has parsed are the picks and the loaded
 * fonts, in `source` order, handed to ExtractPresets; the collected name and info texts are then
 * set on the result. The set of filled targets is shared by all take lines, so earlier lines keep
 * the numbers they claim. Build never resets lineNo_ or the collected state, so a builder serves
 * one call.
 */
#include "recipe.h"

#include "subset.h"

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace bankmaker {
namespace {

// A parsed BANK or PROGRAM field as the inclusive range lo..hi; a plain number N gives lo = hi = N
// with wildcard false.
struct NumberPattern {
    int lo = 0, hi = 0;
    bool wildcard = false;  // `*` or a range
};

// "*", "N" or "A-B" within 0..max.
bool ParseNumberPattern(const std::string& text, int max, NumberPattern& out)
{
    // `*` covers the whole range, e.g. a bank `*` with max 128 gives 0..128.
    if (text == "*") {
        out = {0, max, true};
        return true;
    }
    const auto dash = text.find('-');
    try {
        size_t used = 0;
        if (dash == std::string::npos) {
            const int v = std::stoi(text, &used);
            out = {v, v, false};
            // std::stoi stops at the first non-digit, so `used` must reach the end of the text:
            // "12x" parses 12 with used 2 and is refused.
            if (used != text.size())
                return false;
        } else {
            const int lo = std::stoi(text.substr(0, dash), &used);
            // The low half must end exactly at the dash, e.g. "3-7" gives lo 3 with used 1 ==
            // dash. A leading dash, as in "-5", leaves an empty low half that stoi rejects by
            // throwing.
            if (used != dash)
                return false;
            const std::string rest = text.substr(dash + 1);
            const int hi = std::stoi(rest, &used);
            if (used != rest.size())
                return false;
            // A range counts as a wildcard even when lo equals hi, so "5-5" may only go to the
            // same numbers.
            out = {lo, hi, true};
        }
    } catch (const std::exception&) {
        // stoi throws invalid_argument when there are no digits and out_of_range on overflow; both
        // mean the text is not a pattern.
        return false;
    }
    // Reversed ranges such as "7-3" and numbers above max are refused here, after parsing.
    return out.lo >= 0 && out.lo <= out.hi && out.hi <= max;
}

// Where a taken preset goes in one field: same keeps the source's number, otherwise value replaces
// it.
struct Target {
    bool same = true;  // `*` or omitted: keep the source number
    int value = 0;
};

class RecipeBuilder {
public:
    RecipeBuilder(const std::filesystem::path& recipe, const std::filesystem::path& sourceDir)
        : recipe_(recipe), sourceDir_(sourceDir)
    {
    }

    // Fails at the first bad line. Each source is read in full at its `source` line, so a broken
    // source font stops the build there, even if no take uses it.
    SoundFont Build()
    {
        std::ifstream in(recipe_);
        if (!in)
            throw BankError(recipe_, "cannot open the recipe");
        std::string line;
        while (std::getline(in, line)) {
            ++lineNo_;
            // Everything from `#` on is dropped, even inside a name or info text.
            if (const auto hash = line.find('#'); hash != std::string::npos)
                line.erase(hash);
            std::istringstream words(line);
            std::string keyword;
            // Blank and comment-only lines yield no keyword and are skipped.
            if (!(words >> keyword))
                continue;
            if (keyword == "name") {
                // `name` is shorthand for an INAM info chunk. Texts are applied in recipe order,
                // so when an id repeats, the last line's text is the one set.
                info_.push_back({"INAM", Rest(words)});
            } else if (keyword == "info") {
                std::string id;
                if (!(words >> id) || id.size() != 4)
                    Fail("info needs a four-letter chunk id");
                info_.push_back({id, Rest(words)});
            } else if (keyword == "source") {
                std::string alias, file;
                if (!(words >> alias >> file))
                    Fail("source needs an alias and a file");
                if (aliases_.count(alias))
                    Fail("source alias \"" + alias + "\" given twice");
                // Relative files resolve against sourceDir_ (the working directory when main gets
                // no SOURCE_DIR).
                const auto path =
                    std::filesystem::path(file).is_absolute() ? std::filesystem::path(file) : sourceDir_ / file;
                // The alias maps to the font's index in fonts_. The same index serves
                // sourcePaths_, the sources vector passed to ExtractPresets, and the source field
                // of each pick.
                aliases_[alias] = fonts_.size();
                fonts_.push_back(std::make_unique<SoundFont>(ReadSoundFont(path)));
                sourcePaths_.push_back(path);
            } else if (keyword == "take") {
                Take(words);
            } else {
                Fail("unknown keyword \"" + keyword + "\"");
            }
        }
        // A recipe that picks nothing is an error rather than an empty bank; this includes
        // wildcard takes that matched nothing.
        if (picks_.empty())
            throw BankError(recipe_, "the recipe takes no preset");

        std::vector<const SoundFont*> sources;
        for (const auto& f : fonts_)
            sources.push_back(f.get());
        SoundFont out = ExtractPresets(sources, picks_, recipe_);
        for (const auto& [id, text] : info_)
            SetInfoText(out, id, text);
        return out;
    }

private:
    [[noreturn]] void Fail(const std::string& fault) const
    {
        throw BankError(recipe_, "line " + std::to_string(lineNo_) + ": " + fault);
    }

    // Skips leading whitespace and strips trailing spaces and CRs, so CRLF recipes yield clean
    // texts; an empty text is accepted.
    static std::string Rest(std::istringstream& words)
    {
        std::string rest;
        std::getline(words >> std::ws, rest);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r'))
            rest.pop_back();
        return rest;
    }

    // The bank may go up to 128 and the program up to 127.
    void ParsePair(const std::string& text, NumberPattern& bank, NumberPattern& program) const
    {
        const auto colon = text.find(':');
        if (colon == std::string::npos || !ParseNumberPattern(text.substr(0, colon), 128, bank) ||
            !ParseNumberPattern(text.substr(colon + 1), 127, program))
            Fail("\"" + text + "\" is not BANK:PROGRAM (numbers, A-B ranges or *)");
    }

    // A target is `*` (keep the source number) or one plain number; ranges are refused even though
    // ParseNumberPattern accepts them.
    Target ParseTarget(const std::string& text, int max) const
    {
        if (text == "*")
            return {};
        NumberPattern pattern;
        if (!ParseNumberPattern(text, max, pattern) || pattern.wildcard)
            Fail("target \"" + text + "\" is not a number or *");
        return {false, pattern.lo};
    }

    void Take(std::istringstream& words)
    {
        std::string alias, from, to;
        if (!(words >> alias >> from))
            Fail("take needs a source alias and BANK:PROGRAM");
        // The target is optional; when it is absent, both fields stay `same`.
        words >> to;
        const auto it = aliases_.find(alias);
        if (it == aliases_.end())
            Fail("unknown source alias \"" + alias + "\"");
        NumberPattern bank, program;
        ParsePair(from, bank, program);
        Target toBank, toProgram;
        if (!to.empty()) {
            const auto colon = to.find(':');
            if (colon == std::string::npos)
                Fail("target \"" + to + "\" is not BANK:PROGRAM");
            toBank = ParseTarget(to.substr(0, colon), 128);
            toProgram = ParseTarget(to.substr(colon + 1), 127);
        }
        const bool wildcard = bank.wildcard || program.wildcard;
        // A range cannot collapse onto one fixed number, so wildcard fields must keep their
        // numbers; a fixed source field may still go to `*`.
        if ((bank.wildcard && !toBank.same) || (program.wildcard && !toProgram.same))
            Fail("a range or * can only go to * (the same numbers)");

        const SoundFont& font = *fonts_[it->second];
        bool found = false;
        for (size_t i = 0; i < font.presets.size(); ++i) {
            const Preset& p = font.presets[i];
            if (p.bank < bank.lo || p.bank > bank.hi || p.program < program.lo || p.program > program.hi)
                continue;
            found = true;
            const int b = toBank.same ? p.bank : toBank.value;
            const int prog = toProgram.same ? p.program : toProgram.value;
            // taken_ spans all take lines. A wildcard line skips targets already filled, e.g.
            // `take gm 0:*` after `take gm 0:43 0:0` leaves 0:0 to the earlier pick, whereas a
            // numbered line fails.
            if (!taken_.insert({b, prog}).second) {
                if (wildcard)
                    continue;
                Fail("target " + std::to_string(b) + ":" + std::to_string(prog) + " is already taken");
            }
            // The casts stay in range: fixed targets are at most 128 or 127, and kept numbers come
            // from uint16_t fields.
            picks_.push_back({it->second, i, uint16_t(b), uint16_t(prog)});
        }
        // found is set before the taken check, so a numbered line whose target is taken fails as
        // "already taken", not here.
        if (!found && !wildcard)
            Fail(sourcePaths_[it->second].string() + " has no preset " + from);
    }

    std::filesystem::path recipe_, sourceDir_;
    int lineNo_ = 0;
    std::vector<std::pair<std::string, std::string>> info_;
    std::map<std::string, size_t> aliases_;
    std::vector<std::unique_ptr<SoundFont>> fonts_;
    std::vector<std::filesystem::path> sourcePaths_;
    // Every (bank, program) target picked so far, across all lines.
    std::set<std::pair<int, int>> taken_;
    std::vector<PresetPick> picks_;
};

}  // namespace

SoundFont BuildFromRecipe(const std::filesystem::path& recipe, const std::filesystem::path& sourceDir)
{
    return RecipeBuilder(recipe, sourceDir).Build();
}

}  // namespace bankmaker
