// Answers of the dictation service: the JSON models of its client and the answers of the uploads.
#include "fuzz/json_model_fuzz.h"
#include "talvo_server/talvo_backend_models.h"

using namespace talvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const JsonTypeRegistry registry = fuzz::registryOf<AuthV1UserGetUserGetResponse,
        UserV1GetUserSettingsGetResponse, UserV1UpdateUserSettingsPostRequestBody, MainV1SubmitFeedbackPostRequestBody,
        MainV1SubmitFeedbackPostResponse, MainV1SubmitFeedbackPostResponseFeedback, AuthUser>();
    if (!fuzz::readByClient(size))
        return 0;
    const fuzz::TimeLimit limit(size);
    const JsonSerializableConverter converter(registry);
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));

    fuzz::decodeModels<AuthV1UserGetUserGetResponse, UserV1GetUserSettingsGetResponse,
        UserV1UpdateUserSettingsPostRequestBody, MainV1SubmitFeedbackPostRequestBody, MainV1SubmitFeedbackPostResponse,
        Json, std::vector<AuthUser>>(converter, body);

    // The transcription and training uploads read their answers by hand.
    try {
        const Json json = json::parse(body);
        (void)json::requireString(json, "model");
        (void)json::requireString(json, "generated_text");
    } catch (const Error&) {
    }
    try {
        (void)json::requireString(json::parse(body), "training_id");
    } catch (const Error&) {
    }
    return 0;
}
