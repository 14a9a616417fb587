#pragma once

// Checks for the Windows test programs run under Wine (the mingw builds have no gtest). A failed check
// prints where it failed and what it compared; main ends with `return talvo::wine::result();`. Also the
// message pump and window text every program with a window needs.

#include <windows.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace talvo::wine {

inline int checks = 0;
inline int failures = 0;

// Non-ASCII characters and line ends escaped, so that a failure reads the same in every console.
inline std::string describe(const std::wstring& wide)
{
    std::string out = "\"";
    for (wchar_t c : wide) {
        if (c == L'\r')
            out += "\\r";
        else if (c == L'\n')
            out += "\\n";
        else if (c < 0x80)
            out += char(c);
        else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(c));
            out += buffer;
        }
    }
    return out + "\"";
}
inline std::string describe(const wchar_t* wide)
{
    return describe(std::wstring(wide));
}
inline std::string describe(const std::string& text)
{
    return "\"" + text + "\"";
}
inline std::string describe(const char* text)
{
    return describe(std::string(text));
}
inline std::string describe(const std::vector<std::string>& lines)
{
    std::string out = "{";
    for (const auto& line : lines)
        out += "\n    " + describe(line);
    return out + (lines.empty() ? "}" : "\n  }");
}
template <typename T>
requires std::is_integral_v<T> std::string describe(T value)
{
    return std::to_string(value);
}

inline bool check(bool ok, const char* file, int line, const char* what)
{
    ++checks;
    if (!ok) {
        ++failures;
        std::printf("FAILED %s:%d: %s\n", file, line, what);
    }
    return ok;
}

template <typename A, typename E>
bool checkEqual(const A& actual, const E& expected, const char* file, int line, const char* what)
{
    ++checks;
    if (actual == expected)
        return true;
    ++failures;
    std::printf("FAILED %s:%d: %s\n  got:      %s\n  expected: %s\n", file, line, what, describe(actual).c_str(),
        describe(expected).c_str());
    return false;
}

// Dispatches this thread's window messages for about `milliseconds`.
inline void pump(DWORD milliseconds)
{
    const DWORD end = GetTickCount() + milliseconds;
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    } while (GetTickCount() < end);
}

inline std::wstring windowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text(size_t(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(size_t(length));
    return text;
}

// The summary line and the exit code.
inline int result()
{
    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}

} // namespace talvo::wine

#define CHECK(cond) talvo::wine::check(bool(cond), __FILE__, __LINE__, #cond)
// The expected value may hold commas (a braced list).
#define CHECK_EQ(actual, ...)                                                                                          \
    talvo::wine::checkEqual((actual), (__VA_ARGS__), __FILE__, __LINE__, #actual " == " #__VA_ARGS__)
