/*
 * Builds the signed-out screens: a welcome page, e-mail sign-in, sign-up and the password-reset
 * modal. Text flows from a field into a TextEditingModel and from there into the bloc's
 * controller, and the blocs answer through subjects (loading flag, login error, password
 * visibility) that the widgets here listen to. The welcome page's footer follows the app settings
 * and offers the ways to sign in once the terms are accepted. Pages capture the blocs and
 * controllers by reference, so these must outlive the pages, while the reset modal is kept alive
 * by a shared pointer held in its callbacks. Longer work runs as detached coroutines, and the
 * loading flag keeps the sign-in and sign-up actions from starting a second time.
 */
#include "talvo_app/screens/login/login_pages.h"

#include "pemra_components/app.h"
#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/async.h"
#include "pemra_components/controls.h"
#include "pemra_utils/data_subject_builder.h"
#include "pemra_components/icons.h"
#include "pemra_components/layout_helpers.h"
#include "pemra_components/modal.h"
#include "pemra_components/page_container.h"
#include "pemra_components/paint_utils.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "talvo_app/screens/screen_layout.h"
#include "pemra_auth/sign_in_email_bloc.h"
#include "pemra_auth/sign_in_with_sso.h"
#include "pemra_components/styled_textfield.h"
#include "pemra_components/text_helpers.h"
#include "pemra_components/theme.h"
#include "pemra_components/toast.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace talvo {

namespace {

// Each line break starts a new paragraph. The text quotes the label of a settings switch and of a
// button elsewhere in the app, so it has to change together with them. It serves as the visible
// label and as that label's accessible description.
const QString kIntro = QStringLiteral(
    "Schön, dass Sie Talvo nutzen. Talvo ist eine KI-gestützte Spracherkennungssoftware, die Ihre gesprochenen "
    "Diktate automatisch in Text umwandelt und Sie bei Ihrer Dokumentationsarbeit unterstützt.\n"
    "Um die Spracherkennung kontinuierlich zu verbessern, können anonyme Sprachaufnahmen automatisch zur "
    "Qualitätsoptimierung verwendet werden. Diese Funktion können Sie jederzeit in den Einstellungen unter "
    "Datenschutz deaktivieren indem Sie den Button bei „Automatische Nutzung für Qualitätsverbesserung“ "
    "ausschalten. Wenn dieser deaktiviert ist, werden keine Sprachdaten automatisch übermittelt.\n"
    "Darüber hinaus können Sie auch gezielt einzelne Diktate zur Verbesserung der Spracherkennung einreichen - "
    "ganz einfach, indem Sie mit der Maus über einen transkribierten Text in Talvo fahren und den Button "
    "„Training“ klicken. Dort haben Sie dann die Möglichkeit, den korrigierten Text für das Training "
    "einzureichen. Dies ist selbstverständlich freiwillig. Sie können Talvo auch ohne das Einreichen von "
    "korrigierten Texten ganz normal nutzen.\n"
    "Viel Spaß mit Talvo!");

// The app logo as a fixed square. The image is fetched once on construction and scaled to the
// widget's rectangle on each paint.
class Logo : public QWidget {
public:
    explicit Logo(int size)
        : m_image(TalvoAsset::logo().toAssetImage())
    {
        setFixedSize(size, size);
        // The widget paints a picture and holds no text, so assistive tools have just this name to
        // go by.
        setAccessibleName(QStringLiteral("Talvo"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(rect()), m_image);
    }

private:
    QImage m_image;
};

// A horizontal line one pixel high whose width comes from the layout. The colour is looked up
// while painting, so a changed theme shows with the next repaint.
class Divider : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::of(this).divider); }
};

// A button that shows a progress indicator instead of its icon and has no action while loading.
QWidget* loadingButton(const QString& label, bool loading, std::function<void()> action, const QString& accessible)
{
    // While loading, the button gets an empty action and no icon name, so a tap starts nothing and
    // the indicator can take the icon's place. The label stays the same in both states.
    auto* button = new Button(label, ButtonType::primary, loading ? std::function<void()>() : std::move(action),
        loading ? QString() : QStringLiteral("arrow_forward"));
    button->setAccessibleName(accessible);
    if (loading) {
        button->setAccessibleDescription(QStringLiteral("Wird geladen"));
        auto* indicator = new ProgressIndicator(24, button);
        indicator->setObjectName(QStringLiteral("buttonProgress"));
        // where the icon would be: just before the centred label
        auto place = [button, indicator] {
            // Measured with the 14 px semi-bold font; this has to match the font the button draws
            // its label with, or the indicator drifts away from the text.
            const int text
                = QFontMetrics(Typography::font(14, Typography::semiBold)).horizontalAdvance(button->label());
            // The label's left edge less the 24 px indicator and an 8 px gap. With a 300 px button
            // and a 100 px label this gives 100 - 24 - 8 = 68, so the indicator ends at 92 and the
            // text begins at 100. At 150 px the result is 25 - 32 = -7, and the lower bound of 8
            // below keeps the indicator inside the button.
            const int x = (button->width() - text) / 2 - 24 - 8;
            indicator->move(std::max(8, x), (button->height() - 24) / 2);
        };
        // An event filter in place of a Button subclass: it repositions the indicator whenever the
        // button is resized or shown, since the width is not settled when the button is built.
        struct Placer : QObject {
            std::function<void()> place;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
                    place();
                // False lets the event go on to the button, which still has to handle its own
                // resize and show.
                return false;
            }
        };
        // The button is the parent of both the filter and the indicator, so the raw pointers
        // captured in the placing function live as long as the filter that calls it.
        auto* placer = new Placer;
        placer->setParent(button);
        placer->place = place;
        button->installEventFilter(placer);
    }
    return button;
}

// Keeps a field's model and the component's text in step, in both directions at the start.
TextEditingModel* bindText(TextEditingController& controller, QObject* owner)
{
    // The model starts with the controller's text, so something entered earlier reappears in a
    // newly built page. After that, edits travel from the model to the controller; text set
    // directly on the controller later is not copied back here.
    auto* model = new TextEditingModel(controller.text(), owner);
    // The owner is the connection's context, so the link ends when the page is destroyed. The
    // controller is captured by reference and must live at least that long.
    QObject::connect(
        model, &TextEditingModel::textChanged, owner, [&controller](const QString& text) { controller.setText(text); });
    return model;
}

// `emptyText`: what an empty field is told as on this page, which knows its own fields.
QWidget* buildErrorArea(DataSubject<std::optional<LoginError>>& subject, const QString& emptyText)
{
    // The builder follows the subject for as long as the area exists: an error puts an alert here,
    // and a cleared error yields a null widget, which leaves the area empty.
    auto* area = new DataSubjectBuilder<std::optional<LoginError>>(
        subject, [emptyText](QWidget*, const std::optional<LoginError>& error) -> QWidget* {
            if (!error)
                return nullptr;
            // The error is a variant. Its empty-input case gets the page's own sentence because
            // sign-in has two fields and sign-up three; the other cases share one general wording.
            const QString text = std::holds_alternative<EmptyEmailOrPasswordLoginError>(*error)
                ? emptyText
                : loginErrorToString(*error);
            auto* alert = new Alert(QStringLiteral("Ein Fehler ist aufgetreten"), text, AlertStyle::destructive);
            alert->setAccessibleName(QStringLiteral("Ein Fehler ist aufgetreten: ") + text);
            return alert;
        });
    area->setObjectName(QStringLiteral("loginErrorArea"));
    return area;
}

// The eye at the end of a password field.
SimpleTappable* eyeButton(DataSubject<bool>& obscure, const QString& hideTooltip)
{
    // Icon and tooltip name what a tap will do, not the present state: while the password is
    // hidden, the open eye offers to show it. The subscription in buildPasswordField repeats this
    // mapping, so the two must be changed together.
    auto* icon = new Icon(obscure.value() ? QStringLiteral("visibility") : QStringLiteral("visibility_off"), 20);
    TappableStyle style;
    style.radius = Radii(8);
    style.padding = QMargins(4, 4, 4, 4);
    style.tooltip = obscure.value() ? QStringLiteral("Passwort anzeigen") : hideTooltip;
    style.scaleOnPress = false;
    // A tap just flips the subject. The field and the eye itself are updated by whoever listens to
    // it, which keeps the two from disagreeing.
    auto* eye = new SimpleTappable(
        style, [&obscure] { obscure.add(!obscure.value()); }, icon);
    eye->setObjectName(QStringLiteral("passwordEye"));
    eye->setAccessibleName(style.tooltip);
    return eye;
}

// Builds the field together with its eye and hands the field back through fieldOut with its
// concrete type, as the return value is a plain QWidget pointer. The visibility listener goes into
// the caller's subscriptions, so the caller decides how long it stays active.
QWidget* buildPasswordField(TextEditingModel* model, DataSubject<bool>& obscure, const QString& hideTooltip,
    QStringList autofill, std::function<void(const QString&)> onSubmitted, StyledTextfield** fieldOut,
    std::vector<Subscription>& subscriptions, QWidget* owner)
{
    auto* eye = eyeButton(obscure, hideTooltip);
    StyledTextfieldOptions options;
    options.hint = QStringLiteral("Gib dein Passwort ein");
    options.obscureText = obscure.value();
    options.autofillHints = std::move(autofill);
    options.keyboard = KeyboardKind::visiblePassword;
    options.prefix = new Icon(QStringLiteral("vpn_key"), 20);
    options.suffix = eye;
    options.onSubmitted = std::move(onSubmitted);
    auto* field = new StyledTextfield(model, options);
    field->setObjectName(QStringLiteral("passwordField"));
    field->editor()->setAccessibleName(QStringLiteral("Passwort"));
    *fieldOut = field;
    QPointer<StyledTextfield> guardField(field);
    QPointer<SimpleTappable> guardEye(eye);
    // The subscription belongs to the page and not to the field, so the callback could run after
    // either widget is gone; the guarded pointers turn that into a no-op.
    subscriptions.push_back(obscure.listen([guardField, guardEye, hideTooltip](const bool& hidden) {
        if (!guardField || !guardEye)
            return;
        guardField->setObscureText(hidden);
        if (auto* icon = guardEye->findChild<Icon*>())
            icon->setName(hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"));
        const QString tip = hidden ? QStringLiteral("Passwort anzeigen") : hideTooltip;
        guardEye->setToolTip(tip);
        // The tooltip widget may be absent, and an existing one keeps its own copy of the text, so
        // it is updated separately from the tooltip property.
        if (guardEye->tooltip())
            guardEye->tooltip()->setText(tip);
        guardEye->setAccessibleName(tip);
    }));
    Q_UNUSED(owner);
    return field;
}

// The caller decides what Enter does; both pages use it to move the focus to the password field.
StyledTextfield* buildEmailField(TextEditingModel* model, std::function<void(const QString&)> onSubmitted)
{
    StyledTextfieldOptions options;
    options.hint = QStringLiteral("Gib deine E-Mail-Adresse ein");
    options.autofillHints = { QStringLiteral("email") };
    options.keyboard = KeyboardKind::emailAddress;
    options.prefix = new Icon(QStringLiteral("email"), 20);
    options.onSubmitted = std::move(onSubmitted);
    auto* field = new StyledTextfield(model, options);
    field->setObjectName(QStringLiteral("emailField"));
    field->editor()->setAccessibleName(QStringLiteral("Email"));
    return field;
}

// A scroll view with the page's column, at most 800 wide.
QWidget* scrollPage(const QList<QWidget*>& children)
{
    auto* scroll = new ScrollBody;
    scroll->addSection(new SliverColumn(children));
    return scroll;
}

// Swaps the button of a page on every change of the loading flag, keeping keyboard focus on it.
void followLoading(QWidget* holder, DataSubject<bool>& loading, std::function<QWidget*(bool)> build, Button** current,
    std::vector<Subscription>& subscriptions, std::function<void(Button*)> placed)
{
    // The holder keeps a fixed place in the page's column while the button inside it is exchanged,
    // so the surrounding layout need not know about the swap.
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QWidget> guard(holder);
    // Nothing else in this function builds a button, so the first one has to come from this
    // callback as well. The build function must return a Button, because the cast below is
    // unchecked.
    subscriptions.push_back(loading.listen([guard, layout, build, current, placed](const bool& value) {
        if (!guard)
            return;
        // Has to be read before the old button is retired, as the answer decides whether its
        // successor receives the focus. The old button may still be running the tap that changed
        // the flag, hence the deferred deletion instead of an immediate one.
        const bool hadFocus = *current && (*current)->hasFocus();
        if (*current)
            (*current)->deleteLater();
        *current = static_cast<Button*>(build(value));
        layout->addWidget(*current);
        // Each swap creates a new widget that is unknown to the existing tab chain, so the page
        // gets the chance to link it in again.
        placed(*current);
        // A button without an action may refuse the focus, so the policy is checked before handing
        // it over.
        if (hadFocus && (*current)->focusPolicy() != Qt::NoFocus)
            (*current)->setFocus(Qt::OtherFocusReason);
    }));
}

} // namespace

// ---------------------------------------------------------------- overview

LoginOverviewPage::LoginOverviewPage(
    DataSubject<std::optional<AppSettings>>& settings, LoginOverviewActions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("LoginOverviewPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = makeLabel(QStringLiteral("Willkommen bei Talvo"), 18, Typography::bold);
    title->setAccessibleName(title->text());
    auto* intro = makeLabel(kIntro, 12);
    intro->setWordWrap(true);
    intro->setAccessibleName(QStringLiteral("Einführung"));
    intro->setAccessibleDescription(kIntro);
    auto* logo = new Logo(48);
    // The stretch of 1 gives the spare height to the scrolling text, so the footer added below
    // keeps its own height and stays visible however long the introduction is.
    layout->addWidget(scrollPage({ new Gap(16), logo, new Gap(16), title, new Gap(8), intro, new Gap(16) }), 1);

    auto* footer = new DataSubjectBuilder<std::optional<AppSettings>>(
        settings, [this](QWidget*, const std::optional<AppSettings>& value) {
            // Settings that are not there yet count as terms not accepted, so the sign-in buttons
            // stay hidden until a value with the accepted flag arrives.
            return buildFooter(value && value->acceptedAppTerms);
        });
    footer->setObjectName(QStringLiteral("loginOverviewFooter"));
    // the ways to sign in stay in reach while a failed sign-on is reported
    footer->setProperty(ToastHost::kKeepClearProperty, true);
    layout->addWidget(new LimitedContainerPadded(
        footer, std::numeric_limits<int>::max(), Qt::AlignTop | Qt::AlignHCenter, QMargins(16, 0, 16, 0)));
}

// Runs again on each settings value the footer's builder receives, so it must create fresh widgets
// and leave m_actions intact; the callbacks are therefore passed on without being moved out.
QWidget* LoginOverviewPage::buildFooter(bool accepted)
{
    if (!accepted) {
        auto* text = makeLabel(QStringLiteral("Wenn Sie mit der Nutzung von Talvo unter den beschriebenen Bedingungen "
                                              "einverstanden sind, klicken Sie bitte auf „Akzeptieren“."),
            14);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignHCenter);
        text->setObjectName(QStringLiteral("termsText"));
        auto* accept = new Button(QStringLiteral("Akzeptieren"), ButtonType::primary, {}, QStringLiteral("check"));
        QPointer<Button> acceptGuard = accept;
        // Set after construction because the action needs a pointer to the button itself. The
        // focus has to be noted before the terms are accepted, since accepting changes the
        // settings and with them replaces this footer.
        accept->setTapAction([this, acceptGuard] {
            // the button goes with the accepted terms: the keyboard moves on to the first way to sign in
            m_focusAfterAccept = acceptGuard && acceptGuard->hasFocus();
            if (m_actions.acceptTerms)
                m_actions.acceptTerms();
        });
        accept->setObjectName(QStringLiteral("acceptTermsButton"));
        accept->setAccessibleName(QStringLiteral("Akzeptieren"));
        return column({ text, new Gap(16), accept, new Gap(32) });
    }
    auto* sso = new Button(QStringLiteral("Mit ZVR-SSO anmelden"), ButtonType::secondary, m_actions.signInWithSSO,
        QStringLiteral("person_outline"));
    sso->setObjectName(QStringLiteral("ssoButton"));
    sso->setAccessibleName(sso->label());
    // The exchange clears the flag, so a later rebuild caused by some other setting does not pull
    // the focus here. The zero timer waits until the new button has been placed in the window, and
    // with the button as context it is dropped if the button goes first.
    if (std::exchange(m_focusAfterAccept, false))
        QTimer::singleShot(0, sso, [sso] { sso->setFocus(Qt::TabFocusReason); });
    auto* email = new Button(
        QStringLiteral("Mit Email anmelden"), ButtonType::secondary, m_actions.openSignIn, QStringLiteral("email"));
    email->setObjectName(QStringLiteral("emailSignInButton"));
    email->setAccessibleName(email->label());
    // always in the light kit theme
    auto* light = new QWidget;
    light->setProperty("talvoBrightness", static_cast<int>(Brightness::light));
    light->setPalette(paletteFor(Theme::light()));
    auto* lightLayout = new QVBoxLayout(light);
    lightLayout->setContentsMargins(0, 0, 0, 0);
    lightLayout->addWidget(email);
    auto* signUp = new Button(
        QStringLiteral("Neues Konto erstellen"), ButtonType::primary, m_actions.openSignUp, QStringLiteral("add"));
    signUp->setObjectName(QStringLiteral("signUpButton"));
    signUp->setAccessibleName(signUp->label());
    return column({ sso, new Gap(8), new Divider, new Gap(8), light, new Gap(8), signUp, new Gap(32) });
}

// Connects the page to the real blocs, whereas the constructor takes plain callbacks and a
// settings subject and so works without them. Both blocs are captured by reference and must
// outlive the page.
LoginOverviewPage* LoginOverviewPage::create(AppSettingsBloc& settings, PemraAuthBloc& auth,
    std::function<void()> openSignIn, std::function<void()> openSignUp, QWidget* parent)
{
    LoginOverviewActions actions;
    actions.acceptTerms = [&settings] {
        // The change is given as a function from the present settings to the next ones: it copies
        // them and sets one flag, so the other settings keep their values.
        startDetached(settings.updateAppSettingsBuilder([](const AppSettings& s) {
            AppSettings next = s;
            next.acceptedAppTerms = true;
            return next;
        }),
            QStringLiteral("Accepting the terms"));
    };
    actions.signInWithSSO = [&auth] {
        // The bloc is a parameter and not a capture on purpose: the lambda object is gone once the
        // tap action returns, while the suspended coroutine lives on. Parameters are kept in the
        // coroutine's own frame, captures are not.
        auto run = [](PemraAuthBloc& bloc) -> QCoro::Task<void> {
            const auto failed = [](const QString& text) {
                ToastBuilder::showSimpleToast(QStringLiteral("Anmeldung fehlgeschlagen"), text);
            };
            try {
                co_await signInWithSSO(bloc, failed);
            } catch (...) {
                // An exception ends in the same toast as a failure reported through the callback,
                // so the user sees one kind of message for both.
                failed(errorText(std::current_exception()));
            }
        };
        startDetached(run(auth), QStringLiteral("Single sign-on"));
    };
    actions.openSignIn = std::move(openSignIn);
    actions.openSignUp = std::move(openSignUp);
    return new LoginOverviewPage(settings.appSettings(), std::move(actions), parent);
}

// ---------------------------------------------------------------- e-mail sign-in

SignInEmailPage::SignInEmailPage(SignInEmailBloc& bloc, PemraAuthLoginController& loginController, QWidget* parent)
    : QWidget(parent)
    , m_bloc(bloc)
    , m_loginController(loginController)
{
    setObjectName(QStringLiteral("SignInEmailPage"));
    m_emailModel = bindText(bloc.emailController, this);
    m_passwordModel = bindText(bloc.passwordController, this);

    // Shared by the button and by Enter in the password field. The button loses its action while
    // loading but the field does not, so the flag is tested here; a second Enter during a running
    // sign-in does nothing.
    auto signIn = [this] {
        if (!m_bloc.isLoading.value())
            startDetached(m_bloc.signIn(), QStringLiteral("Signing in"));
    };
    // The password field does not exist yet at this point. The callback reads the member when
    // Enter is pressed, and the null check covers the time until it is set.
    m_email = buildEmailField(m_emailModel, [this](const QString&) {
        if (m_password)
            m_password->editor()->setFocus(Qt::TabFocusReason);
    });
    m_password = nullptr;
    StyledTextfield* password = nullptr;
    buildPasswordField(
        m_passwordModel, bloc.obscurePassword, QStringLiteral("Passwort ausblenden"), { QStringLiteral("password") },
        [signIn](const QString&) { signIn(); }, &password, m_subscriptions, this);
    m_password = password;

    TappableChip* chip = new TappableChip(QStringLiteral("lock_reset"), QStringLiteral("Password vergessen?"),
        [this] { startDetached(openForgotPassword(), QStringLiteral("Forgot password")); });
    chip->setObjectName(QStringLiteral("forgotPasswordChip"));
    chip->setAccessibleName(QStringLiteral("Password vergessen?"));
    m_forgot = chip;

    // Found by the object name that eyeButton assigns; renaming it there would make this lookup
    // return null.
    auto* eye = m_password->findChild<SimpleTappable*>(QStringLiteral("passwordEye"));
    auto* buttonHolder = new QWidget;
    followLoading(
        buttonHolder, bloc.isLoading, [signIn](bool loading) { return loadingButton(kTitle, loading, signIn, kTitle); },
        &m_button, m_subscriptions,
        [eye, chip](Button* button) {
            // Together with the calls at the end of the constructor this describes the order
            // e-mail, password, eye, button, forgot-password chip.
            QWidget::setTabOrder(eye, button);
            QWidget::setTabOrder(button, chip);
        });
    m_errorArea = buildErrorArea(bloc.loginError, QStringLiteral("E-Mail und Passwort dürfen nicht leer sein."));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollPage({ new Gap(32), new SectionHeader(QStringLiteral("Email")), new Gap(4), m_email,
        new Gap(16), new SectionHeader(QStringLiteral("Passwort")), new Gap(4), m_password, new Gap(32), buttonHolder,
        new Gap(16), centredRow(chip), new Gap(16), m_errorArea, new Gap(16) }));

    // These calls come after the layout has taken in the fields, because Qt links the tab order
    // just between widgets of the same window.
    QWidget::setTabOrder(m_email->editor(), m_password->editor());
    QWidget::setTabOrder(m_password->editor(), m_password->findChild<SimpleTappable*>(QStringLiteral("passwordEye")));
    // Focus given to the page as a whole lands in the first field, ready for typing.
    setFocusProxy(m_email->editor());
}

QCoro::Task<void> SignInEmailPage::openForgotPassword()
{
    QPointer<SignInEmailPage> self(this);
    co_await openForgotPasswordModal(this, m_bloc.emailController.text(), m_loginController);
    Q_UNUSED(self);
}

// ---------------------------------------------------------------- sign-up

SignUpEmailPage::SignUpEmailPage(
    SignUpEmailBloc& bloc, std::function<void()> openTerms, std::function<void()> openPrivacy, QWidget* parent)
    : QWidget(parent)
    , m_bloc(bloc)
{
    setObjectName(QStringLiteral("SignUpEmailPage"));
    auto* nameModel = bindText(bloc.nameController, this);
    auto* emailModel = bindText(bloc.emailController, this);
    auto* passwordModel = bindText(bloc.passwordController, this);

    StyledTextfieldOptions nameOptions;
    nameOptions.hint = QStringLiteral("Gib deinen Namen ein");
    nameOptions.prefix = new Icon(QStringLiteral("person_outline"), 20);
    nameOptions.autofillHints = { QStringLiteral("name") };
    // The e-mail field is created further down; the callback goes through the member when Enter is
    // pressed, by which time it is set.
    nameOptions.onSubmitted = [this](const QString&) { m_email->editor()->setFocus(Qt::TabFocusReason); };
    m_name = new StyledTextfield(nameModel, nameOptions);
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->editor()->setAccessibleName(QStringLiteral("Dein Name"));
    m_email
        = buildEmailField(emailModel, [this](const QString&) { m_password->editor()->setFocus(Qt::TabFocusReason); });
    m_password = nullptr;
    StyledTextfield* password = nullptr;
    // Enter in the password field does nothing here: a new account is created only by the button.
    buildPasswordField(passwordModel, bloc.obscurePassword, QStringLiteral("Passwort verbergen"),
        { QStringLiteral("newPassword"), QStringLiteral("password") }, {}, &password, m_subscriptions, this);
    m_password = password;

    const QColor link(0x25, 0x63, 0xEB);
    // Each entry is a text, an action and a colour. The two entries with a callback become the
    // links, and the ones with empty values are the plain text between them.
    auto* legal = new RichTextLabel({ { QStringLiteral("Mit der Registrierung stimmst du unseren "), {}, {} },
                                        { QStringLiteral("Nutzungsbedingungen"), std::move(openTerms), link },
                                        { QStringLiteral(" und unserer "), {}, {} },
                                        { QStringLiteral("Datenschutzerklärung"), std::move(openPrivacy), link },
                                        { QStringLiteral(" zu."), {}, {} } },
        12);
    legal->setObjectName(QStringLiteral("legalRegisterText"));
    legal->setAlignment(Qt::AlignHCenter);
    legal->setWordWrap(true);
    // Keyboard access is needed as well as the mouse, since the label is a stop in the tab order
    // between the password eye and the button.
    legal->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    legal->setAccessibleName(QStringLiteral(
        "Mit der Registrierung stimmst du unseren Nutzungsbedingungen und unserer Datenschutzerklärung zu."));
    legal->setStyleSheet(QStringLiteral("color: #8a8f98;"));
    addFocusMark(legal, 4);
    m_legal = legal;

    // The same guard as on the sign-in page: a call made while the loading flag is set is ignored.
    auto signUp = [this] {
        if (!m_bloc.isLoading.value())
            startDetached(m_bloc.signUp(), QStringLiteral("Signing up"));
    };
    auto* buttonHolder = new QWidget;
    followLoading(
        buttonHolder, bloc.isLoading,
        [signUp](bool loading) {
            return loadingButton(QStringLiteral("Registrieren"), loading, signUp, QStringLiteral("Registrieren"));
        },
        &m_button, m_subscriptions, [legal](Button* button) { QWidget::setTabOrder(legal, button); });
    m_errorArea = buildErrorArea(bloc.loginError, QStringLiteral("Name, E-Mail und Passwort dürfen nicht leer sein."));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollPage({ new Gap(32), new SectionHeader(QStringLiteral("Dein Name")), new Gap(4), m_name,
        new Gap(16), new SectionHeader(QStringLiteral("Email")), new Gap(4), m_email, new Gap(16),
        new SectionHeader(QStringLiteral("Passwort")), new Gap(4), m_password, new Gap(32), legal, new Gap(16),
        buttonHolder, new Gap(16), m_errorArea, new Gap(16) }));

    QWidget::setTabOrder(m_name->editor(), m_email->editor());
    QWidget::setTabOrder(m_email->editor(), m_password->editor());
    QWidget::setTabOrder(m_password->editor(), m_password->findChild<SimpleTappable*>(QStringLiteral("passwordEye")));
    QWidget::setTabOrder(m_password->findChild<SimpleTappable*>(QStringLiteral("passwordEye")), legal);
    setFocusProxy(m_name->editor());
}

// ---------------------------------------------------------------- forgot password

QCoro::Task<void> openForgotPasswordModal(QWidget* context, const QString& email, PemraAuthLoginController& controller)
{
    // Makes a new modal state that begins with the given address and leaves the rest to the other
    // overload, which accepts a state the caller already holds.
    co_await openForgotPasswordModal(context, std::make_shared<ForgotPasswordModal>(email, controller));
}

// The state lives in the shared modal object and not in the widgets, which are rebuilt on each
// state change. The captured pointer keeps it alive for as long as a callback can still use it.
QCoro::Task<void> openForgotPasswordModal(QWidget* context, std::shared_ptr<ForgotPasswordModal> modal)
{
    InfoModal info;
    info.title = QStringLiteral("Forgot Password");
    info.type = ModalType::mobileBottomSheetAndDesktopDialog;
    info.body = [modal](QWidget*) -> QWidget* {
        auto* builder = new DataSubjectBuilder<ForgotPasswordModalState>(
            modal->state, [modal](QWidget*, const ForgotPasswordModalState& state) -> QWidget* {
                switch (state) {
                case ForgotPasswordModalState::enterEmail: {
                    // Starts from the stored address, and the connection below writes each edit
                    // back. That way the text survives a rebuild and the result view can name the
                    // address that was typed.
                    auto* model = new TextEditingModel(modal->emailController.text());
                    StyledTextfieldOptions options;
                    options.label = QStringLiteral("Email-Adresse");
                    options.autofillHints = { QStringLiteral("email") };
                    options.keyboard = KeyboardKind::emailAddress;
                    auto send = [modal] { startDetached(modal->sendRequest(), QStringLiteral("Password reset")); };
                    options.onSubmitted = [send](const QString&) { send(); };
                    auto* field = new StyledTextfield(model, options);
                    // The model must exist before the field that uses it, so it is handed to the
                    // field afterwards; both then go together when the state changes.
                    model->setParent(field);
                    field->setObjectName(QStringLiteral("forgotEmailField"));
                    field->editor()->setAccessibleName(QStringLiteral("Email-Adresse"));
                    QObject::connect(model, &TextEditingModel::textChanged, field,
                        [modal](const QString& text) { modal->emailController.setText(text); });
                    auto* button = new Button(QStringLiteral("Senden"), ButtonType::primary, send);
                    button->setObjectName(QStringLiteral("forgotSendButton"));
                    button->setAccessibleName(button->label());
                    auto* box = column({ field, new Gap(16), button });
                    // The box passes its focus on, so focusing the new content puts the cursor in
                    // the field.
                    box->setFocusProxy(field->editor());
                    return box;
                }
                case ForgotPasswordModalState::loading: {
                    auto* indicator = new ProgressIndicator;
                    indicator->setAccessibleName(QStringLiteral("Wird gesendet"));
                    return centredRow(indicator);
                }
                case ForgotPasswordModalState::result: {
                    // a lone "Fertig" leaves the user guessing whether anything was sent, and where
                    auto* sent = makeLabel(QStringLiteral("Falls ein Konto mit der Adresse %1 besteht, haben wir dir "
                                                          "eine E-Mail zum Zurücksetzen des Passworts geschickt.")
                                               .arg(modal->emailController.text()),
                        14);
                    sent->setObjectName(QStringLiteral("forgotSentText"));
                    sent->setWordWrap(true);
                    auto* done = new Button(QStringLiteral("Fertig"), ButtonType::primary);
                    done->setObjectName(QStringLiteral("forgotDoneButton"));
                    done->setAccessibleName(done->label());
                    // The button is passed to say which modal to close. Its action can be set
                    // after construction only, as it captures the button itself.
                    done->setTapAction([done] { Modal::close(done); });
                    auto* box = column({ sent, new Gap(16), done });
                    box->setFocusProxy(done);
                    return box;
                }
                }
                // Reached for a value outside the three cases above, which then shows no content.
                return nullptr;
            });
        builder->setObjectName(QStringLiteral("forgotPasswordContent"));
        return builder;
    };
    co_await InfoModal::open(context, std::move(info));
}

} // namespace talvo
