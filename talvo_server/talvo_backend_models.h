/*
 * Holds the value types exchanged with the dictation service, one struct per request body,
 * response or nested record. fromJson() builds a value, toJson() reverses it, and toString() dumps
 * the result of toJson(), so a change to the JSON mapping changes the text too. The structs are
 * aggregates that callers fill by position, which makes member order part of their interface.
 */
#pragma once

#include "pemra_auth/auth_models.h"

#include "pemra_auth/json_fields.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Models of the dictation service; their text form is their JSON.
namespace talvo {

// Both services send the same user record.
using AuthUser = openapi::AuthUser;

struct AuthV1UserGetUserGetResponse {
    AuthUser user;

    static AuthV1UserGetUserGetResponse fromJson(const Json& json);
    Json toJson() const;
    QString toString() const { return json::dump(toJson()); }
    // Compares member by member, so two responses are equal when their users are.
    bool operator==(const AuthV1UserGetUserGetResponse&) const = default;
};

struct UserV1GetUserSettingsGetResponse {
    // The default holds only for objects built in code; fromJson() requires the key and replaces
    // it.
    bool useRecordingsForTraining = false;

    static UserV1GetUserSettingsGetResponse fromJson(const Json& json);
    Json toJson() const;
    QString toString() const { return json::dump(toJson()); }
    bool operator==(const UserV1GetUserSettingsGetResponse&) const = default;
};

// Has the same single key as the settings response but is a type of its own, so the two can change
// separately.
struct UserV1UpdateUserSettingsPostRequestBody {
    bool useRecordingsForTraining = false;

    static UserV1UpdateUserSettingsPostRequestBody fromJson(const Json& json);
    Json toJson() const;
    QString toString() const { return json::dump(toJson()); }
    bool operator==(const UserV1UpdateUserSettingsPostRequestBody&) const = default;
};

struct MainV1SubmitFeedbackPostRequestBody {
    QString category;
    // A whole number here, while the service's echo of it is read as a double.
    qint64 rating = 0;
    // nullopt is sent as an explicit null, not left out.
    std::optional<QString> feedback;

    static MainV1SubmitFeedbackPostRequestBody fromJson(const Json& json);
    Json toJson() const;
    QString toString() const { return json::dump(toJson()); }
    bool operator==(const MainV1SubmitFeedbackPostRequestBody&) const = default;
};

struct MainV1SubmitFeedbackPostResponseFeedback {
    QString id;
    QString category;
    // Accepts any JSON number: 4 arrives as 4.0.
    double rating = 0;
    QString feedback;
    QString createdAt; // kept as the service wrote it

    static MainV1SubmitFeedbackPostResponseFeedback fromJson(const Json& json);
    Json toJson() const;
    QString toString() const { return json::dump(toJson()); }
    bool operator==(const MainV1SubmitFeedbackPostResponseFeedback&) const = default;
};

struct MainV1SubmitFeedbackPostResponse {
    bool success = false;
    QString message;
    // Not optional: an answer with success and message but no feedback object fails to decode.
    MainV1SubmitFeedbackPostResponseFeedback feedback;

    static MainV1SubmitFeedbackPostResponse fromJson(const Json& json);
    Json toJson() const;
    QString toString() const { return json::dump(toJson()); }
    bool operator==(const MainV1SubmitFeedbackPostResponse&) const = default;
};

} // namespace talvo
