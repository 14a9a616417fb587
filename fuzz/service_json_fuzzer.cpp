// talvo-service's request handlers for JSON bodies (auth and dictation service) and the sign-on form.
// Input: one byte choosing the route, a header line (the Cookie, or with the top bit of the first byte
// the Authorization header), "\n", then the body.
#include "fuzz/service_fuzz_access.h"

using namespace talvo::service;

namespace {

struct Route {
    const char* method;
    const char* path;
    TalvoServiceHarness::Handler handler;
    bool authorized;
};

const Route kRoutes[] = {
    { "POST", "/auth/v1/user/sign-up-email", TalvoServiceHarness::signUp, false },
    { "POST", "/auth/v1/user/sign-in-email", TalvoServiceHarness::signIn, false },
    { "POST", "/auth/v1/user/refresh-session", TalvoServiceHarness::refreshSession, false },
    { "POST", "/auth/v1/user/request-password-reset", TalvoServiceHarness::requestPasswordReset, false },
    { "POST", "/user/v1/update_user_settings", TalvoServiceHarness::updateUserSettings, true },
    { "POST", "/main/v1/submit_feedback", TalvoServiceHarness::submitFeedback, true },
    { "GET", "/auth/v1/user/get_user", TalvoServiceHarness::getUser, true },
    { "POST", "/auth/v1/oauth2/sign-in/zvr", TalvoServiceHarness::signOnSubmit, false },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto& harness = TalvoServiceHarness::instance();
    const Route& route = kRoutes[(data[0] & 0x7f) % std::size(kRoutes)];
    const bool headerIsAuthorization = data[0] & 0x80;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto newline = rest.find('\n');
    const std::string header = newline == std::string::npos ? std::string() : rest.substr(0, newline);
    const std::string body = newline == std::string::npos ? rest : rest.substr(newline + 1);

    httplib::Request req;
    req.method = route.method;
    req.path = route.path;
    req.body = body;
    if (route.handler == TalvoServiceHarness::signOnSubmit) {
        // What httplib does with a url-encoded form body before the handler sees it.
        req.set_header("Content-Type", "application/x-www-form-urlencoded");
        httplib::detail::parse_query_text(body, req.params);
    } else {
        req.set_header("Content-Type", "application/json");
    }
    if (headerIsAuthorization)
        req.set_header("Authorization", header);
    else {
        if (route.authorized)
            req.set_header("Authorization", "Bearer " + harness.token);
        if (!header.empty())
            req.set_header("Cookie", header);
    }
    harness.call(req, route.handler);
    return 0;
}
