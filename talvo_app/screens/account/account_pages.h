#pragma once

#include "pemra_auth/auth_session.h"
#include "pemra_utils/data_subject.h"
#include "pemra_auth/pemra_auth_api_controller.h"
#include "pemra_utils/routing.h"
#include "talvo_server/talvo_backend_models.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

namespace talvo {

// The date-time text form of the account page: "2026-03-01 12:00:00.000Z", microseconds only when
// not zero, "Z" only for UTC values; shown as held, never converted to local time.
QString accountDateTimeText(const QDateTime& value);

// A label and its value on a card.
class TileCard : public QWidget {
    Q_OBJECT
public:
    TileCard(const QString& label, const QString& value, QWidget* parent = nullptr);
};

// First tile of the settings' "Account" section: the profile at a glance, opening the account page.
class AccountTile : public QWidget {
    Q_OBJECT
public:
    AccountTile(
        DataSubject<std::optional<AuthUser>>& user, std::function<void()> openAccount, QWidget* parent = nullptr);

private:
    Subscription m_subscription;
};

// The account page's body (profile, current session, "Abmelden"); the shell puts it into its container
// titled kTitle with the refresh action from refreshAction().
class AccountPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Account");

    AccountPage(DataSubject<std::optional<AuthUser>>& user, DataSubject<AuthSessionValue>& session,
        std::function<void()> signOut, QWidget* parent = nullptr);

    // The header action: reloads the profile, then shows "Account Daten aktualisiert"; a failed reload
    // shows no toast and goes to the error reporter.
    static QWidget* refreshAction(QWidget* context, std::function<QCoro::Task<void>()> refreshData);
    static QCoro::Task<void> refresh(std::function<QCoro::Task<void>()> refreshData);
};

// A packaged markdown document on a full-window page with its own back button.
class MarkdownAssetPage : public RoutedPage {
    Q_OBJECT
public:
    MarkdownAssetPage(const QString& title, const QString& assetPath, QWidget* parent = nullptr);
    const QString& assetPath() const { return m_path; }
    // Reads the document (from the packaged assets) and shows it; a missing one shows a notice.
    void load();
    bool isLoaded() const { return m_loaded; }

    // Where a packaged asset is read from.
    static QString resourcePath(const QString& assetPath);

private:
    QString m_path;
    QString m_title;
    QWidget* m_content;
    bool m_loaded = false;
};

QCoro::Task<void> openAboutPage(QWidget* context);
QCoro::Task<void> openImprintPage(QWidget* context);
QCoro::Task<void> openPrivacyPolicyPage(QWidget* context);
QCoro::Task<void> openToSPage(QWidget* context);
QCoro::Task<void> openLicensesPage(QWidget* context);

// The licences of every library linked into the application, from the list the build generated
// next to the executable; a list and, per package, its copyright text.
class LicensesPage : public RoutedPage {
    Q_OBJECT
public:
    explicit LicensesPage(const QString& listPath = defaultListPath(), QWidget* parent = nullptr);
    static QString defaultListPath();
    int packageCount() const { return m_count; }
    void showPackage(int index);
    void showList();

private:
    int m_count = 0;
    QWidget* m_stack;
    std::function<void(int)> m_show;
};

} // namespace talvo
