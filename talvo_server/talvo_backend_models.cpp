/*
 * Converts the dictation service's models from and to JSON. The fromJson() functions read required
 * keys through helpers that throw when a key is missing, so a half-filled model is not returned.
 * The toJson() functions write their keys in the order assigned here, and the tests compare that
 * order byte for byte.
 */
#include "talvo_server/talvo_backend_models.h"

#include "pemra_auth/iso8601.h"

namespace talvo {

AuthV1UserGetUserGetResponse AuthV1UserGetUserGetResponse::fromJson(const Json& j)
{
    json::requireObject(j, "the get-user response");
    // The record sits one level down, as in {"user":{"id":"u1",...}}, so the inner object is
    // fetched first and decoded by AuthUser itself.
    return { AuthUser::fromJson(json::requireObjectAt(j, "user")) };
}

Json AuthV1UserGetUserGetResponse::toJson() const
{
    Json j = Json::object();
    j["user"] = user.toJson();
    return j;
}

UserV1GetUserSettingsGetResponse UserV1GetUserSettingsGetResponse::fromJson(const Json& j)
{
    return { json::requireBool(j, "use_recordings_for_training") };
}

Json UserV1GetUserSettingsGetResponse::toJson() const
{
    Json j = Json::object();
    j["use_recordings_for_training"] = useRecordingsForTraining;
    return j;
}

UserV1UpdateUserSettingsPostRequestBody UserV1UpdateUserSettingsPostRequestBody::fromJson(const Json& j)
{
    return { json::requireBool(j, "use_recordings_for_training") };
}

Json UserV1UpdateUserSettingsPostRequestBody::toJson() const
{
    Json j = Json::object();
    j["use_recordings_for_training"] = useRecordingsForTraining;
    return j;
}

MainV1SubmitFeedbackPostRequestBody MainV1SubmitFeedbackPostRequestBody::fromJson(const Json& j)
{
    // The braces fill the members by position, so this order must match the struct's. Only
    // feedback may be missing.
    return { json::requireString(j, "category"), json::requireInt(j, "rating"), json::optionalString(j, "feedback") };
}

Json MainV1SubmitFeedbackPostRequestBody::toJson() const
{
    Json j = Json::object();
    j["category"] = json::string(category);
    j["rating"] = rating;
    // A missing feedback keeps its key and becomes null: category "bug" with rating 4 gives
    // {"category":"bug","rating":4,"feedback":null}.
    j["feedback"] = json::nullableString(feedback);
    return j;
}

MainV1SubmitFeedbackPostResponseFeedback MainV1SubmitFeedbackPostResponseFeedback::fromJson(const Json& j)
{
    json::requireObject(j, "the feedback record");
    // Unlike in the request, feedback is required and rating may be fractional. created_at is
    // taken as any string, so "whenever" decodes too.
    return { json::requireString(j, "id"), json::requireString(j, "category"), json::requireNumber(j, "rating"),
        json::requireString(j, "feedback"), json::requireString(j, "created_at") };
}

Json MainV1SubmitFeedbackPostResponseFeedback::toJson() const
{
    Json j = Json::object();
    j["id"] = json::string(id);
    j["category"] = json::string(category);
    j["rating"] = rating;
    j["feedback"] = json::string(feedback);
    j["created_at"] = json::string(createdAt);
    return j;
}

MainV1SubmitFeedbackPostResponse MainV1SubmitFeedbackPostResponse::fromJson(const Json& j)
{
    json::requireObject(j, "the feedback response");
    // Braced initializers run left to right, so success and message are checked before the nested
    // record is decoded.
    return { json::requireBool(j, "success"), json::requireString(j, "message"),
        MainV1SubmitFeedbackPostResponseFeedback::fromJson(json::requireObjectAt(j, "feedback")) };
}

Json MainV1SubmitFeedbackPostResponse::toJson() const
{
    Json j = Json::object();
    j["success"] = success;
    j["message"] = json::string(message);
    j["feedback"] = feedback.toJson();
    return j;
}

} // namespace talvo
