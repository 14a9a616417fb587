/*
 * Decides whether a callback URL points at this machine, appends result parameters to a URL, and
 * renders the sign-in form and the error page as HTML strings. Text that enters a page goes
 * through htmlEscape and text that enters a query through percentEncode, so each output context
 * has its own encoder. The functions keep no state, and withQuery does not look at where its URL
 * leads, so a caller has to run isLoopbackCallback first.
 */
#include "service/sign_on_page.h"

#include <cctype>

namespace talvo::service {

namespace {

std::string lower(std::string s)
{
    for (auto& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool isLoopbackCallback(const std::string& url)
{
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f)
            return false;
    }
    const std::string scheme = "http://";
    if (url.size() <= scheme.size() || lower(url.substr(0, scheme.size())) != scheme)
        return false;
    const size_t start = scheme.size();
    // The authority ends at the first slash, question mark or hash, so a colon later in the path
    // cannot be mistaken for the port separator.
    const size_t end = url.find_first_of("/?#", start);
    const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (authority.find('@') != std::string::npos)
        return false;
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = lower(authority.substr(0, colon));
    const std::string port = authority.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost")
        return false;
    // At most five digits keep the sum below at 99999 or less, so it cannot overflow a long; the
    // range test at the end then turns away 0 and 65536 to 99999.
    if (port.empty() || port.size() > 5)
        return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

std::string percentEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(char(c));
        } else {
            // Works on bytes, high half first: a space (0x20) becomes %20, and a two-byte UTF-8
            // character becomes two such triples.
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string withQuery(const std::string& url, const std::vector<std::pair<std::string, std::string>>& params)
{
    std::string base = url.substr(0, url.find('#'));
    char separator = base.find('?') == std::string::npos ? '?' : '&';
    if (!base.empty() && (base.back() == '?' || base.back() == '&'))
        separator = '\0';
    for (const auto& [name, value] : params) {
        if (separator)
            base.push_back(separator);
        base += percentEncode(name) + "=" + percentEncode(value);
        separator = '&';
    }
    return base;
}

// Replaces in one pass, so the ampersand of an entity just written is not escaped again. Quotes
// are covered because the pages put values inside quoted attributes.
std::string htmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

namespace {

constexpr const char* kStyle = R"(<style>
    body { font-family: sans-serif; background: #f4f5f7; display: flex; justify-content: center; padding-top: 10vh; }
    main { background: #fff; padding: 2em; border-radius: 8px; box-shadow: 0 2px 8px rgba(0,0,0,.1); width: 22em; }
    label { display: block; margin-top: 1em; }
    input[type=email], input[type=password] { width: 100%; box-sizing: border-box; padding: .5em; margin-top: .3em; }
    button { margin-top: 1.5em; width: 100%; padding: .6em; }
    .error { color: #b00020; margin: 1em 0 0; }
  </style>)";

} // namespace

std::string signOnPageHtml(const std::string& action, const std::string& callbackUrl, const std::string& formToken,
    const std::string& message, const std::string& email, const std::string& state)
{
    const std::string stateField = state.empty()
        ? std::string()
        : "    <input type=\"hidden\" name=\"state\" value=\"" + htmlEscape(state) + "\">\n";
    const std::string error
        = message.empty() ? std::string() : "  <p class=\"error\" role=\"alert\">" + htmlEscape(message) + "</p>\n";
    return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
                       "  <title>Sign in to Talvo</title>\n  ")
        + kStyle + "\n</head>\n<body>\n<main>\n  <h2>Sign in to Talvo</h2>\n" + error
        + "  <form method=\"post\" action=\"" + htmlEscape(action)
        + "\">\n"
          "    <input type=\"hidden\" name=\"callbackURL\" value=\""
        + htmlEscape(callbackUrl)
        + "\">\n"
          "    <input type=\"hidden\" name=\"form_token\" value=\""
        + htmlEscape(formToken) + "\">\n" + stateField
        + "    <label>E-mail<input type=\"email\" name=\"email\" value=\"" + htmlEscape(email)
        + "\" autocomplete=\"username\" required></label>\n"
          "    <label>Password<input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
          "required></label>\n"
          "    <button type=\"submit\">Sign in</button>\n"
          "  </form>\n</main>\n</body>\n</html>\n";
}

std::string signOnErrorHtml(const std::string& message)
{
    return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
                       "  <title>Sign in to Talvo</title>\n</head>\n<body style=\"font-family: sans-serif\">\n"
                       "  <h2>Sign-in is not possible</h2>\n  <p>")
        + htmlEscape(message) + "</p>\n</body>\n</html>\n";
}

} // namespace talvo::service
