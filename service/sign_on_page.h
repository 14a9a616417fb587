#pragma once

#include <string>
#include <utility>
#include <vector>

namespace talvo::service {

// True for http://127.0.0.1:PORT/... and http://localhost:PORT/... (explicit port, no user info, no
// spaces or control characters): the only places a single sign-on result may be sent to.
bool isLoopbackCallback(const std::string& url);

// `url` with the parameters added to its query (values percent-encoded); any fragment is dropped.
std::string withQuery(const std::string& url, const std::vector<std::pair<std::string, std::string>>& params);

std::string percentEncode(const std::string& text);
std::string htmlEscape(const std::string& text);

// The sign-in form; it posts "email", "password", the callback and the form token back to `action`.
// A non-empty `message` (why the last attempt failed) is shown above the fields, `email` refilled;
// a non-empty `state` (the app's attempt) goes back with the form.
std::string signOnPageHtml(const std::string& action, const std::string& callbackUrl, const std::string& formToken,
    const std::string& message = {}, const std::string& email = {}, const std::string& state = {});
std::string signOnErrorHtml(const std::string& message);

} // namespace talvo::service
