/*
 * Replaces spoken punctuation and line-break words in a transcript with the characters themselves.
 * The text is split at whitespace, so its own line breaks and repeated spaces are lost. Each word
 * is normalised and looked up in a fixed table; a match appends its replacement, while other words
 * are copied unchanged.
 */
#include "service/post_processor.h"

#include <array>
#include <sstream>
#include <string_view>
#include <vector>

namespace talvo::service {

namespace {

struct Command {
    std::string_view first;
    std::string_view second; // empty for one-word commands
    std::string_view replacement;
};

// Entries must be lowercase and free of trailing punctuation, because they are compared exactly
// with what key() returns.
constexpr std::array kCommands {
    Command { "neue", "zeile", "\n" },
    Command { "new", "line", "\n" },
    Command { "neuer", "absatz", "\n\n" },
    Command { "new", "paragraph", "\n\n" },
    Command { "question", "mark", "?" },
    Command { "exclamation", "mark", "!" },
    Command { "punkt", "", "." },
    Command { "period", "", "." },
    Command { "komma", "", "," },
    Command { "comma", "", "," },
    Command { "fragezeichen", "", "?" },
    Command { "ausrufezeichen", "", "!" },
    Command { "doppelpunkt", "", ":" },
    Command { "colon", "", ":" },
};

// Lowercased word without punctuation an engine may already have attached.
std::string key(const std::string& word)
{
    std::string k;
    for (char c : word)
        k.push_back(char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    // "Line." thus still completes "new line", and its full stop is dropped with the command.
    while (!k.empty() && std::string_view(".,!?:;").find(k.back()) != std::string_view::npos)
        k.pop_back();
    return k;
}

void trimTrailingSpaces(std::string& out)
{
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
}

} // namespace

std::string postProcessTranscript(const std::string& text)
{
    std::vector<std::string> words;
    {
        std::istringstream in(text);
        for (std::string w; in >> w;)
            words.push_back(w);
    }

    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string k = key(words[i]);
        const Command* match = nullptr;
        for (const auto& c : kCommands) {
            if (k != c.first)
                continue;
            // "new" before some other word, or at the very end, matches nothing and stays ordinary
            // text.
            if (c.second.empty() || (i + 1 < words.size() && key(words[i + 1]) == c.second)) {
                match = &c;
                break;
            }
        }
        if (!match) {
            // Only ordinary words bring a space, so "hello comma new line world" gives "hello,", a
            // line break, then "world" unindented.
            if (!out.empty() && out.back() != '\n' && out.back() != ' ')
                out.push_back(' ');
            out += words[i];
            continue;
        }
        if (!match->second.empty())
            ++i;
        trimTrailingSpaces(out);
        out += match->replacement;
    }
    return out;
}

} // namespace talvo::service
