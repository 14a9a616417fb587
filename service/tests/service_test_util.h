#pragma once

#include "service_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace talvo::service::test {

using Json = nlohmann::json;

inline std::unique_ptr<httplib::Client> clientFor(const talvo::testing::ServiceProcess& service)
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", service.port());
    client->set_read_timeout(120);
    client->set_write_timeout(60);
    return client;
}

inline Json jsonOf(const httplib::Result& r)
{
    return r ? Json::parse(r->body, nullptr, false) : Json();
}

inline httplib::Result postJson(
    httplib::Client& c, const std::string& path, const Json& body, const httplib::Headers& headers = {})
{
    return c.Post(path.c_str(), headers, body.dump(), "application/json");
}

inline httplib::Headers bearer(const std::string& token)
{
    return { { "Authorization", "Bearer " + token } };
}

// A 16-bit PCM WAV file: a quiet tone, so it is real audio.
inline std::string makeWav(int rate, int channels, double seconds)
{
    const uint32_t frames = uint32_t(rate * seconds);
    const uint32_t dataSize = frames * uint32_t(channels) * 2;
    std::string out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back(char(v & 0xff));
        out.push_back(char(v >> 8));
    };
    out += "RIFF";
    u32(36 + dataSize);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    out += "data";
    u32(dataSize);
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            u16(uint16_t(int16_t((i / 20) % 2 ? 800 : -800)));
    return out;
}

// Signs up a new account; returns the sign-up answer (session_id, token, expires_at, user) plus
// "cookie" (the session cookie as "name=value").
inline Json signUp(httplib::Client& c, const std::string& email, const std::string& password = "correct horse",
    const std::string& name = "Test User")
{
    auto r = postJson(
        c, "/auth/v1/user/sign-up-email", { { "name", name }, { "email", email }, { "password", password } });
    if (!r || r->status != 200)
        throw std::runtime_error("sign-up failed: " + (r ? r->body : httplib::to_string(r.error())));
    Json answer = Json::parse(r->body);
    const std::string setCookie = r->get_header_value("Set-Cookie");
    answer["cookie"] = setCookie.substr(0, setCookie.find(';'));
    return answer;
}

} // namespace talvo::service::test
