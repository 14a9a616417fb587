#include "placeholder_page.h"

#include "controls.h"

#include <QVBoxLayout>

namespace talvo {

QWidget* placeholderBody(std::vector<std::pair<QString, std::function<void()>>> links)
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("placeholderBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    for (auto& [label, action] : links)
        column->addWidget(new Button(label, ButtonType::outline, action), 0, Qt::AlignHCenter);
    column->addStretch(2);
    return body;
}

} // namespace talvo
