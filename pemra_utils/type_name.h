#pragma once

#include <QString>

#include <string_view>

namespace talvo {

// The unqualified name of T ("DictationBloc"), taken from the compiler's function signature.
template <typename T>
QString typeName()
{
    std::string_view s = __PRETTY_FUNCTION__;
    const auto start = s.find("T = ") + 4;
    auto end = s.find_first_of(";]", start);
    s = s.substr(start, end - start);
    // drop namespaces, but not inside template arguments
    std::size_t depth = 0, cut = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<')
            ++depth;
        else if (s[i] == '>')
            --depth;
        else if (depth == 0 && s[i] == ':' && i + 1 < s.size() && s[i + 1] == ':')
            cut = i + 2;
    }
    s = s.substr(cut);
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace talvo
