// Answers of the dictation service: the JSON models of its client and the answers of the uploads.
#include "json_model_fuzz.h"
#include "talvo_backend_models.h"

using namespace talvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static JsonTypeRegistry registry = [] {
        JsonTypeRegistry r;
        r.registerFactory<AuthV1UserGetUserGetResponse>(&AuthV1UserGetUserGetResponse::fromJson);
        r.registerFactory<UserV1GetUserSettingsGetResponse>(&UserV1GetUserSettingsGetResponse::fromJson);
        r.registerFactory<UserV1UpdateUserSettingsPostRequestBody>(&UserV1UpdateUserSettingsPostRequestBody::fromJson);
        r.registerFactory<MainV1SubmitFeedbackPostRequestBody>(&MainV1SubmitFeedbackPostRequestBody::fromJson);
        r.registerFactory<MainV1SubmitFeedbackPostResponse>(&MainV1SubmitFeedbackPostResponse::fromJson);
        r.registerFactory<MainV1SubmitFeedbackPostResponseFeedback>(
            &MainV1SubmitFeedbackPostResponseFeedback::fromJson);
        r.registerFactory<AuthUser>(&AuthUser::fromJson);
        return r;
    }();
    if (!fuzz::readByClient(size))
        return 0;
    const fuzz::TimeLimit limit(size);
    const JsonSerializableConverter converter(registry);
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));

    fuzz::decodeModel<AuthV1UserGetUserGetResponse>(converter, body);
    fuzz::decodeModel<UserV1GetUserSettingsGetResponse>(converter, body);
    fuzz::decodeModel<UserV1UpdateUserSettingsPostRequestBody>(converter, body);
    fuzz::decodeModel<MainV1SubmitFeedbackPostRequestBody>(converter, body);
    fuzz::decodeModel<MainV1SubmitFeedbackPostResponse>(converter, body);
    fuzz::decodeModel<Json>(converter, body);
    fuzz::decodeModel<std::vector<AuthUser>>(converter, body);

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
