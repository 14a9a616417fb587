// talvo-service's multipart routes (transcription and training uploads) with the form as httplib
// hands it to them. Input: one byte choosing the route, then parts, each "name\nfilename\ntype\n",
// a 4-byte little-endian length and that many bytes of content.
#include "fuzz/service_fuzz_access.h"

using namespace talvo::service;

namespace {

std::optional<std::string> line(const uint8_t*& p, const uint8_t* end)
{
    const auto* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
    if (!nl)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(p), size_t(nl - p));
    p = nl + 1;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto& harness = TalvoServiceHarness::instance();
    const bool training = data[0] & 1;

    httplib::Request req;
    req.method = "POST";
    req.path = training ? "/main/v1/submit_for_training" : "/main/v1/transcribe";
    req.set_header("Content-Type", "multipart/form-data; boundary=----talvo");
    req.set_header("Authorization", "Bearer " + harness.token);
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    while (p < end) {
        const auto name = line(p, end);
        const auto filename = name ? line(p, end) : std::nullopt;
        const auto type = filename ? line(p, end) : std::nullopt;
        if (!type || end - p < 4)
            break;
        uint32_t length = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        length = uint32_t(std::min<size_t>(length, size_t(end - p)));
        httplib::MultipartFormData part { *name, std::string(reinterpret_cast<const char*>(p), length), *filename,
            *type };
        p += length;
        req.files.emplace(part.name, std::move(part));
    }
    const httplib::Response res
        = harness.call(req, training ? TalvoServiceHarness::submitForTraining : TalvoServiceHarness::transcribe);
    if (training)
        harness.forgetTraining(res);
    return 0;
}
