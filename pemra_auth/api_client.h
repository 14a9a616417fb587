#pragma once

#include "pemra_auth/iso8601.h"
#include "pemra_auth/json_fields.h"
#include "pemra_utils/type_name.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

class QHttpMultiPart;

Q_DECLARE_LOGGING_CATEGORY(talvoApiClient)

namespace talvo {

// The shared machinery of our REST clients: request records, encoding, interceptors, response
// conversion and the per-client registry of model factories.

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

std::optional<QByteArray> findHeader(const HttpHeaders& headers, QByteArrayView name);

struct ApiRequest {
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
    // none, a model's JSON, or text (after encoding always text)
    std::variant<std::monostate, Json, QByteArray> body;
    // How long the call may take; a token that runs out before then is renewed first.
    std::chrono::milliseconds timeout { 0 };

    std::optional<QByteArray> header(QByteArrayView name) const { return findHeader(headers, name); }
    bool hasHeader(QByteArrayView name) const { return header(name).has_value(); }
    void setHeader(const QByteArray& name, const QByteArray& value);
};

// Sees every request of a client, in list order, after its body has been encoded.
class RequestInterceptor {
public:
    virtual ~RequestInterceptor() = default;
    virtual QCoro::Task<ApiRequest> intercept(ApiRequest request) = 0;
    // `original` (as before the interceptors) was answered 401: the request to send once more, or
    // none to hand the 401 to the caller.
    virtual QCoro::Task<std::optional<ApiRequest>> retryUnauthorized(ApiRequest /*original*/)
    {
        co_return std::nullopt;
    }
};

// A transport failure (no connection, refused, reset): the operation fails with it.
class NetworkError : public Error {
public:
    using Error::Error;
};

// The service's certificate did not check out; such a connection is never used.
class CertificateError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// A request that made no progress for its time-out (a service that accepts and never answers).
class RequestTimeoutError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// A call that did not finish within its overall deadline (a service that answers byte by byte).
class RequestDeadlineError : public RequestTimeoutError {
public:
    using RequestTimeoutError::RequestTimeoutError;
};

// An answer larger than the call accepts; reading stopped at the limit.
class ResponseTooLargeError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// No bytes in either direction for this long ends a request. Uploads get longer: the service may
// think about a long recording before it sends its first byte.
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kUploadTimeout = std::chrono::seconds(120);
// Connect plus the whole transfer, however steadily the bytes come.
inline constexpr std::chrono::milliseconds kRequestDeadline = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kUploadDeadline = std::chrono::minutes(10);
// Our answers are small JSON documents; anything near this is not one of them.
inline constexpr qint64 kMaxResponseBytes = 4 * 1024 * 1024;
// What is kept of an unsuccessful answer: enough for any error object, short enough to show.
inline constexpr qint64 kMaxErrorBodyBytes = 2048;

// The bounds of one call.
struct CallLimits {
    std::chrono::milliseconds idleTimeout = kRequestTimeout;
    std::chrono::milliseconds deadline = kRequestDeadline;
    qint64 maxResponseBytes = kMaxResponseBytes;
    qint64 maxErrorBodyBytes = kMaxErrorBodyBytes;
};
inline constexpr CallLimits kRequestLimits {};
inline constexpr CallLimits kUploadLimits { kUploadTimeout, kUploadDeadline };

// A successful body that cannot become the operation's result type.
class JsonTypeError : public JsonDecodeError {
public:
    using JsonDecodeError::JsonDecodeError;
};

class MissingFactoryError : public JsonDecodeError {
public:
    using JsonDecodeError::JsonDecodeError;
};

template <typename T> struct ApiResponse {
    int status = 0;
    HttpHeaders headers;
    std::optional<T> body; // absent when unsuccessful or empty
    std::optional<QString> error; // raw body text of an unsuccessful response
    bool isSuccessful() const { return status >= 200 && status <= 299; }
};

struct RawResponse {
    int status = 0;
    QByteArray reasonPhrase;
    HttpHeaders headers;
    QByteArray body;
};

namespace detail {
template <typename T> struct IsVector : std::false_type {
};
template <typename U> struct IsVector<std::vector<U>> : std::true_type {
    using Element = U;
};
template <typename T>
concept JsonModel = requires(const Json& j)
{
    {
        T::fromJson(j)
        } -> std::same_as<T>;
};
} // namespace detail

// Model type → factory building it from a decoded JSON object. The first registration of a type wins.
class JsonTypeRegistry {
public:
    template <typename T> void registerFactory(std::function<T(const Json&)> factory)
    {
        m_factories.try_emplace(
            std::type_index(typeid(T)), [factory = std::move(factory)](const Json& j) -> std::shared_ptr<void> {
                return std::make_shared<T>(factory(j));
            });
    }

    template <typename T> bool contains() const { return m_factories.count(std::type_index(typeid(T))) > 0; }

    std::size_t size() const { return m_factories.size(); }

    template <typename T> T build(const Json& object) const
    {
        auto it = m_factories.find(std::type_index(typeid(T)));
        if (it == m_factories.end())
            throw MissingFactoryError(
                QStringLiteral("The JSON factory of %1 is missing from the decoder's registry").arg(typeName<T>()));
        return *std::static_pointer_cast<T>(it->second(object));
    }

private:
    std::unordered_map<std::type_index, std::function<std::shared_ptr<void>(const Json&)>> m_factories;
};

// Typed decoding of a JSON value with the registry of one client.
class CustomJsonDecoder {
public:
    explicit CustomJsonDecoder(const JsonTypeRegistry& registry)
        : m_registry(registry)
    {
    }

    template <typename T> T decode(const Json& value) const
    {
        if constexpr (std::is_same_v<T, Json>) {
            return value;
        } else if constexpr (detail::IsVector<T>::value) {
            if (!value.is_array())
                typeError<T>();
            T list;
            for (const auto& element : value) {
                if (!element.is_null())
                    list.push_back(decode<typename detail::IsVector<T>::Element>(element));
            }
            return list;
        } else {
            if (value.is_array())
                typeError<T>();
            if constexpr (detail::JsonModel<T>) {
                if (!value.is_object())
                    typeError<T>();
                return m_registry.build<T>(value);
            } else if constexpr (std::is_same_v<T, bool>) {
                if (!value.is_boolean())
                    typeError<T>();
                return value.get<bool>();
            } else if constexpr (std::is_same_v<T, QString>) {
                if (!value.is_string())
                    typeError<T>();
                return QString::fromStdString(value.get<std::string>());
            } else if constexpr (std::is_floating_point_v<T>) {
                if (!value.is_number())
                    typeError<T>();
                return value.get<T>();
            } else if constexpr (std::is_integral_v<T>) {
                if (!value.is_number_integer())
                    typeError<T>();
                return value.get<T>();
            } else {
                static_assert(sizeof(T) == 0, "unsupported result type");
            }
        }
    }

private:
    template <typename T> [[noreturn]] static void typeError()
    {
        throw JsonTypeError(QStringLiteral("The response body does not fit the type %1").arg(typeName<T>()));
    }

    const JsonTypeRegistry& m_registry;
};

// Request encoding and response conversion of one client.
class JsonSerializableConverter {
public:
    explicit JsonSerializableConverter(const JsonTypeRegistry& registry)
        : m_decoder(registry)
    {
    }

    static void encodeRequest(ApiRequest& request);

    template <typename T> ApiResponse<T> convertResponse(const RawResponse& raw) const
    {
        ApiResponse<T> response;
        response.status = raw.status;
        response.headers = raw.headers;
        if (!response.isSuccessful()) {
            response.error = QString::fromUtf8(raw.body);
            return response;
        }
        if (raw.body.isEmpty())
            return response;
        if constexpr (std::is_same_v<T, QString>) {
            response.body = QString::fromUtf8(raw.body);
        } else if constexpr (std::is_same_v<T, QDateTime>) {
            QString text = QString::fromUtf8(raw.body);
            text.remove(QLatin1Char('"'));
            auto parsed = parseIso8601(text);
            if (!parsed)
                throw JsonTypeError(QStringLiteral("The response body is not an ISO 8601 date-time"));
            response.body = *parsed;
        } else {
            const Json value = decodeBodyText(raw.body);
            if (!value.is_null())
                response.body = m_decoder.decode<T>(value);
        }
        return response;
    }

    const CustomJsonDecoder& decoder() const { return m_decoder; }

private:
    static Json decodeBodyText(const QByteArray& body);

    CustomJsonDecoder m_decoder;
};

// One REST client: base address, interceptors, its own registry and its own HTTP stack
// (which keeps cookies for the run).
class ApiClient {
public:
    ApiClient(QUrl baseUrl, std::vector<std::shared_ptr<RequestInterceptor>> interceptors);
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const QUrl& baseUrl() const { return m_baseUrl; }
    JsonTypeRegistry& registry() { return m_registry; }
    QNetworkAccessManager& network() { return *m_network; }
    const CallLimits& requestLimits() const { return m_requestLimits; }
    const CallLimits& uploadLimits() const { return m_uploadLimits; }
    // Tests shorten these to watch a stalled service time out.
    void setTimeouts(std::chrono::milliseconds request, std::chrono::milliseconds upload)
    {
        m_requestLimits.idleTimeout = request;
        m_uploadLimits.idleTimeout = upload;
    }
    void setLimits(CallLimits request, CallLimits upload)
    {
        m_requestLimits = request;
        m_uploadLimits = upload;
    }

    // Paths are appended to the base address as text ("/auth" + "/v1/...").
    QUrl resolve(const QString& path) const;

    // Encodes, runs the interceptors and sends; transport failures throw NetworkError. A 401 is
    // offered to the interceptors once for a retry.
    QCoro::Task<RawResponse> send(ApiRequest request);

    template <typename T>
    QCoro::Task<ApiResponse<T>> call(
        QByteArray method, QString path, std::variant<std::monostate, Json, QByteArray> body = {})
    {
        if constexpr (detail::JsonModel<T>)
            m_registry.registerFactory<T>(&T::fromJson);
        ApiRequest request { std::move(method), resolve(path), {}, std::move(body) };
        RawResponse raw = co_await send(std::move(request));
        co_return JsonSerializableConverter(m_registry).convertResponse<T>(raw);
    }

private:
    QUrl m_baseUrl;
    std::vector<std::shared_ptr<RequestInterceptor>> m_interceptors;
    JsonTypeRegistry m_registry;
    QCoro::Task<RawResponse> transmit(const ApiRequest& request);

    std::unique_ptr<QNetworkAccessManager> m_network;
    CallLimits m_requestLimits = kRequestLimits;
    CallLimits m_uploadLimits = kUploadLimits;
};

// Sends a prepared request on a network stack and reads the answer within `limits`. Transport
// failures throw; no progress for the idle time-out throws RequestTimeoutError, an unfinished call
// at the deadline RequestDeadlineError, a successful body over the size limit ResponseTooLargeError.
// An unsuccessful body is cut at its limit (and the connection dropped) instead.
QCoro::Task<RawResponse> sendHttp(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
    std::variant<QByteArray, QHttpMultiPart*> body, CallLimits limits = kRequestLimits);

// A network failure text in the interface language (German or English, by the default locale).
QString networkText(const char* english, const char* german);

} // namespace talvo
